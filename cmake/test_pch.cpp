// The object the precompiled test header is made for; it holds nothing.
#include "core/testing/precompiled.h"
