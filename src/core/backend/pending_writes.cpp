/*
 * Counts running writes through scope objects on one shared instance and emits idle() when the
 * count returns to zero.
 */
#include "backend/pending_writes.h"

PendingWrites& PendingWrites::instance() {
    static PendingWrites* writes = new PendingWrites; // outlives every coroutine
    return *writes;
}

int PendingWrites::count() {
    return instance().m_count;
}

PendingWrites::Scope::Scope() {
    ++instance().m_count;
}

PendingWrites::Scope::~Scope() {
    if (--instance().m_count == 0)
        Q_EMIT instance().idle();
}
