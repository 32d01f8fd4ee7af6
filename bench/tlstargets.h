#pragma once

#include "measure.h"

namespace norvane::bench {

/// Measures a client of the port that is not encrypted beside 2,000 TLS handshakes at once; prints
/// and checks it. Where every second stalls, it sends the first message of its handshake, and
/// stays.
void measureFlood(bool everySecondStalls, Targets& targets);

/// Measures clients that come to the TLS port while 18,000 connections there send the first message
/// of a handshake and no other, and come again five seconds after they have lost their place;
/// prints and checks it.
void measureHellos(Targets& targets);

/// Measures what clients over TLS get beside those of Redis with TLS; prints and checks it.
void measureTls(const Plan& plan, Targets& targets);

/// Checks what an idle connection over TLS takes beside one of Redis.
void measureTlsMemory(Targets& targets);

} // namespace norvane::bench
