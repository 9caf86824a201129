#pragma once

#include <string>

#include "recognition/AppUtils.h"
#include "tools/vision-standin/VisionStandin.h"

namespace visiontest {

// A token of the service's form: three lower-case letters, a hyphen and 80 letters and digits.
inline const std::string kToken =
    "xai-Abc123Def456Ghi789Jkl0MnoPqrStuVwxYz0123456789abcdefghijklmnopqrstuvwxyz01234567";

inline AppUtils::VisionService ServiceAt(const visionstandin::VisionStandin& standin) {
  return {standin.origin(), kToken};
}

inline const std::string kTinyPng = LABELKITE_GOLDEN_DIR "/tiny.png";

}  // namespace visiontest
