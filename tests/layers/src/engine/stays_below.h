#pragma once
// Includes of the engine's own layer and below: never reported.
#include "engine/press.h"
#include "host/env.h"
#include "json/value.h"
#include "net/http_client.h"
