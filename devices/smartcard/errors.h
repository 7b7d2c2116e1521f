/*
 * Defines the driver's error values as shared constants that other code returns directly or wraps
 * with added detail. Callers should test them with errs::Is instead of comparing texts, because
 * wrapping changes the message. Being inline, each constant is one object across the program; a
 * plain const would give every source file its own copy and break tests by identity.
 */
#pragma once

// The fixed failures of the card driver, tested by identity through any
// wrapping.

#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

inline const errs::Error kErrMalformedAPDU = errs::New("smartcard: malformed APDU");
inline const errs::Error kErrMalformedResponse =
    errs::New("smartcard: malformed response from the card");
inline const errs::Error kErrNoHolderName =
    errs::New("smartcard: certificate carries no holder name");
inline const errs::Error kErrDryRun = errs::New(
    "smartcard: dry run \u2014 PIN entry and signing are disabled (SIGNATURE_AGENT_DRY_RUN)");
inline const errs::Error kErrReaderUnverified =
    errs::New("smartcard: this reader has not been verified against a gematik simulator");
inline const errs::Error kErrLastAttempt =
    errs::New("smartcard: refusing to spend the last PIN attempt without an explicit decision");
inline const errs::Error kErrDigestSize = errs::New("smartcard: digest must be 32 bytes (SHA-256)");
inline const errs::Error kErrInvalidPIN = errs::New("smartcard: invalid PIN");
inline const errs::Error kErrASCIIPINEncoding = errs::New(
    "smartcard: ASCII PIN encoding is unverified \u2014 refusing to spend an attempt on a guess");
// Also wrapped when certificate bytes were read but are not a parsable DER SEQUENCE.
inline const errs::Error kErrNoCertificate = errs::New("smartcard: no certificate on the card");
inline const errs::Error kErrWrongPIN = errs::New("smartcard: wrong PIN");
inline const errs::Error kErrPINRequired = errs::New("smartcard: PIN required");
inline const errs::Error kErrCardBlocked =
    errs::New("smartcard: card blocked \u2014 only the PUK unblocks it");
inline const errs::Error kErrCardRefused = errs::New("smartcard: card refused the operation");
inline const errs::Error kErrFileNotFound = errs::New("smartcard: file not found on the card");
inline const errs::Error kErrKeyNotFound = errs::New("smartcard: key not found on the card");
inline const errs::Error kErrNotSupported =
    errs::New("smartcard: card does not support the command");
// The PC/SC transport falls back to this for result codes it has no closer match for.
inline const errs::Error kErrCardError = errs::New("smartcard: card reported an error");
// Covers both an empty reader list and a configured name that is not listed.
inline const errs::Error kErrNoReader = errs::New("smartcard: no card reader");
inline const errs::Error kErrNoCard = errs::New("smartcard: no card in the reader");
// A reset card and a transmission that was not completed count as removal too.
inline const errs::Error kErrCardRemoved =
    errs::New("smartcard: card was removed during the operation");
inline const errs::Error kErrNoQESApplication =
    errs::New("smartcard: the card carries no QES application");
// Exchange gives this before Connect, and again after a failed transmit has dropped the
// connection.
inline const errs::Error kErrNotConnected = errs::New("smartcard: transport is not connected");
// At run time this also stands for a PC/SC service that is absent or stopped.
inline const errs::Error kErrTransportUnavailable =
    errs::New("smartcard: transport unavailable in this build");

}  // namespace kalvento::devices::smartcard
