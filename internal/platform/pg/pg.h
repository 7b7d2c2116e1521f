#pragma once

// PostgreSQL access over libpq: connections, a pool, transactions,
// parameters and results.

#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/conn_config.h"
#include "internal/platform/pg/param.h"
#include "internal/platform/pg/pool.h"
#include "internal/platform/pg/pooled_conn.h"
#include "internal/platform/pg/querier.h"
#include "internal/platform/pg/rows.h"
#include "internal/platform/pg/server_error.h"
#include "internal/platform/pg/tx.h"
