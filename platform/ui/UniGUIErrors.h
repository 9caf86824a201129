#pragma once

// Errors of the phone-forms runtime.

#include <stdexcept>

namespace ui {

// Base of the runtime's own errors.
class EUniGUIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The session refuses an event: unknown form or control, a form other than the one shown, a disabled
// control or page, an event the control does not have. Nothing ran; the page is told with the message.
class ERefused : public EUniGUIError {
 public:
  using EUniGUIError::EUniGUIError;
};

// The server cannot start listening: the message names the port or the file.
class EListenError : public EUniGUIError {
 public:
  using EUniGUIError::EUniGUIError;
};

}  // namespace ui
