#include "vantor/style_records.h"
