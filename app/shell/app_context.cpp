/*
 * Holds the program's single AppContext object, which the start-up code fills.
 */
#include "app_context.h"

CtbAppContext AppContext;
