// The application context as the receiver model reads it: the folders set once at start-up.
// The shell fills it in CtbAppContext::Init.
#pragma once
#include "src/myString.h"

class CtbAppContext {
 public:
  // The data folder in the user's documents ("...\\Corvalen\\Halvex\\"), ending with a
  // separator: the activity exclusion files live here.
  TmyString data_folder;
};

extern CtbAppContext AppContext;
