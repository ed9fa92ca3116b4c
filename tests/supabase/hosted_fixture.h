#pragma once

#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "support/supabase_test_server.h"

#include <QTemporaryDir>
#include <memory>

// A test server on 127.0.0.1 and a SupabaseBackend pointed at it, with its
// session file in a temporary folder.
struct HostedFixture {
    QTemporaryDir dir;
    testsupport::SupabaseTestServer server;
    std::unique_ptr<SupabaseBackend> backend;

    HostedFixture() {
        server.start();
        backend = open();
    }

    AppConfig config() const {
        AppConfig c;
        c.backend = QStringLiteral("supabase");
        c.supabaseUrl = server.url() + QStringLiteral("/");
        c.supabaseAnonKey = server.anonKey();
        c.database = dir.filePath(QStringLiteral("oribel.sqlite"));
        return c;
    }

    std::unique_ptr<SupabaseBackend> open() const {
        auto b = std::make_unique<SupabaseBackend>(config());
        b->setRealtimeTimings(25000, {50, 100, 200});
        return b;
    }
};
