#pragma once

// Structured logging: levels, attributes, records, handlers and the Logger.

#include "internal/platform/logx/arg.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/handler.h"
#include "internal/platform/logx/level.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/logx/record.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/logx/value.h"
