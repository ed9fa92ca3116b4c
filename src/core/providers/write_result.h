#pragma once

#include <QString>

// Outcome of a store write: screens show their success message only when ok,
// and "حدث خطأ: " + error otherwise.
struct WriteResult {
    bool ok = true;
    QString error;

    static WriteResult success() { return {}; }
    static WriteResult failure(QString text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};
