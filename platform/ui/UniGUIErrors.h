#pragma once

// Errors of the phone-forms runtime.

#include "platform/errors/FullTextError.h"

namespace ui {

// Base of the runtime's own errors. Its message may hold messages of other errors whole.
class EUniGUIError : public errors::FullTextError {
 public:
  using errors::FullTextError::FullTextError;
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
