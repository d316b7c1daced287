// The action executor: carries out the action code left in the state record.
#pragma once

#include "core/actioncodes.h"
#include "core/outcome.h"

struct LaunchParams;

// The run goes on (the dispatcher ends it with status 0) or ends with the outcome of the action.
Outcome executeAction(LaunchParams* params);
