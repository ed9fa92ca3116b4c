#include "support/backend_contract.h"
#include "support/test_registry.h"

#include "hosted_fixture.h"

#include <QHash>

namespace {

// Each client owns its test server (and temporary folder); a second client of the
// same data talks to the first one's server.
QHash<Backend*, std::shared_ptr<HostedFixture>>& fixtures() {
    static QHash<Backend*, std::shared_ptr<HostedFixture>> map;
    return map;
}

struct HostedClient {
    std::shared_ptr<HostedFixture> fixture;
    QTemporaryDir ownDir;
    std::unique_ptr<SupabaseBackend> backend;
    ~HostedClient() {
        fixtures().remove(backend.get());
        backend.reset(); // before the server it talks to
    }
};

std::shared_ptr<Backend> clientOf(std::shared_ptr<HostedFixture> fixture, bool first) {
    auto client = std::make_shared<HostedClient>();
    client->fixture = fixture;
    if (first) {
        client->backend = std::move(fixture->backend);
    } else {
        AppConfig c = fixture->config();
        c.database = client->ownDir.filePath(QStringLiteral("oribel.sqlite"));
        client->backend = std::make_unique<SupabaseBackend>(c);
    }
    fixtures().insert(client->backend.get(), fixture);
    return std::shared_ptr<Backend>(client, client->backend.get());
}

testsupport::BackendContractFactory hostedFactory() {
    testsupport::BackendContractFactory f;
    f.create = []() -> std::shared_ptr<Backend> { return clientOf(std::make_shared<HostedFixture>(), true); };
    f.openAnother = [](Backend& first) -> std::shared_ptr<Backend> {
        return clientOf(fixtures().value(&first), false);
    };
    f.uninvitedSignUpGetsProfile = false;
    return f;
}

} // namespace

// The backend contract, run against SupabaseBackend and the hosted-project test server.
class SupabaseBackendContract : public testsupport::BackendContract {
    Q_OBJECT
public:
    SupabaseBackendContract() : BackendContract(hostedFactory()) {}
};

ORIBEL_TEST(SupabaseBackendContract)
#include "contract_test.moc"
