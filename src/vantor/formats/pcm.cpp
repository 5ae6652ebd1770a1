#include "vantor/formats/pcm.h"

// The usage record is all there is so far; its computation for a SET comes
// with the format readers.
