#pragma once

// Everything a screen or a program of the phone-forms runtime needs.

#include "UniGUIErrors.h"
#include "UniGUIMainModule.h"
#include "UniGUIServerModule.h"
#include "UniGUISession.h"
#include "UnimControls.h"
#include "UnimForm.h"
#include "UnimMediaControls.h"
