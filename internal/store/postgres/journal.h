#pragma once

// The PostgreSQL journal's settings, over the journal's stored form
// (internal/store/chain).

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/chain/chain.h"

namespace kalvento::store::postgres::internal {

// The journal's stored form, shared with the dump's checks.
using chain::ChainHash;
using chain::ChainHasher;
using chain::Frame;
using chain::GenesisHash;
using chain::kJournalRefField;
using chain::Unframe;
using chain::Unframed;
using chain::UnframedView;
using chain::UnframeView;

// Per-tenant advisory lock names start with this.
inline constexpr std::string_view kJournalLockPrefix = "kalvento:journal:";
// Rows fetched per round while verifying: each round costs a transaction,
// a hand-off to the reading and checking threads and a wait for its
// answer, so rounds are few; a round's rows are held while it is checked.
inline constexpr int kVerifyBatch = 1000;
// Threads that check one batch's entries together.
inline constexpr int kVerifyLanes = 4;
// Batches being checked at once, the oldest answering first.
inline constexpr int kVerifyInFlight = 2;
// Batches read at once (each on a connection of its own) ahead of the one
// being checked.
inline constexpr int kVerifyReadAhead = 3;
inline constexpr int kDefaultReadLimit = 100;

}  // namespace kalvento::store::postgres::internal
