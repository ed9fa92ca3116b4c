/*
 * Runs the shared backend contract against LocalBackend twice, on database files and on a private
 * in-memory database. Each class hands its base a factory that makes the backends. The password
 * hash cost is static state shared by all instances, so each constructor lowers it and the
 * destructor puts the default back for the tests that follow.
 */
#include "support/backend_contract.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"

#include <QTemporaryDir>
#include <vector>

namespace {

// File databases, so that a second client can open the same data.
testsupport::BackendContractFactory localFactory() {
    // The closures share this list, so every folder lives until the last copy of the factory is
    // gone. A folder deleted earlier would take an open database with it.
    auto dirs = std::make_shared<std::vector<std::unique_ptr<QTemporaryDir>>>();
    testsupport::BackendContractFactory f;
    f.create = [dirs]() -> std::shared_ptr<Backend> {
        dirs->push_back(std::make_unique<QTemporaryDir>());
        return std::make_shared<LocalBackend>(dirs->back()->filePath("data/oribel.db"));
    };
    f.openAnother = [](Backend& first) -> std::shared_ptr<Backend> {
        // The cast throws std::bad_cast if the contract passes in another kind of backend.
        return std::make_shared<LocalBackend>(dynamic_cast<LocalBackend&>(first).databaseFile());
    };
    return f;
}

} // namespace

class LocalBackendContract : public testsupport::BackendContract {
    Q_OBJECT
public:
    LocalBackendContract() : BackendContract(localFactory()) {
        LocalBackend::setPasswordHashIterations(1000);
    }
    ~LocalBackendContract() override {
        LocalBackend::setPasswordHashIterations(LocalBackend::kDefaultPasswordHashIterations);
    }
};

// The same contract on the private in-memory database the fixtures use.
class InMemoryBackendContract : public testsupport::BackendContract {
    Q_OBJECT
public:
    // The empty second member leaves openAnother unset, as a private in-memory database cannot be
    // opened by a second client.
    InMemoryBackendContract()
        : BackendContract(
              {[]() -> std::shared_ptr<Backend> { return std::make_shared<LocalBackend>(":memory:"); }, {}}) {
        LocalBackend::setPasswordHashIterations(1000);
    }
    ~InMemoryBackendContract() override {
        LocalBackend::setPasswordHashIterations(LocalBackend::kDefaultPasswordHashIterations);
    }
};

ORIBEL_TEST(LocalBackendContract)
ORIBEL_TEST(InMemoryBackendContract)
#include "local_backend_contract_test.moc"
