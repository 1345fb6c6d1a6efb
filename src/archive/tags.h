// Transitional: the tagged attribute records under their former header,
// until every caller includes arcdir/tags.h.
#pragma once

#include "arcdir/tags.h"
