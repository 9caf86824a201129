#pragma once

// Everything a screen or a program of the phone-forms runtime needs.

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UniGUIMainModule.h"
#include "platform/ui/UniGUIServerModule.h"
#include "platform/ui/UniGUISession.h"
#include "platform/ui/UnimControls.h"
#include "platform/ui/UnimForm.h"
#include "platform/ui/UnimMediaControls.h"
