#pragma once
// The JSON layer: values, parsing, compact writing. Records and their
// conversions are declared with json/codec.h.
#include "json/de.h"
#include "json/result.h"
#include "json/value.h"
#include "json/write.h"
