/*
 * Runs the test classes that ORIBEL_TEST registers during static initialisation. The first
 * argument that names a registered class selects it, the other arguments go on to QTest, and
 * without such a name each registered class runs in turn.
 */
#include "test_registry.h"


#include <QApplication>
#include <QTest>
#include <cstring>

namespace testsupport {
// The list is built on the first call, so registrars in other source files can add to it before
// main, whatever order they are initialised in.
std::vector<TestEntry>& registry() {
    static std::vector<TestEntry> entries;
    return entries;
}
} // namespace testsupport

// Usage: test_area [ClassName] [QTest options...]
int main(int argc, char** argv) {
    Q_INIT_RESOURCE(assets);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORIBEL_TEST_MODE", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName("oribel-tests");

    const char* only = nullptr;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        bool isClass = false;
        for (const auto& e : testsupport::registry())
            if (std::strcmp(e.name, argv[i]) == 0)
                isClass = true;
        if (isClass && !only)
            only = argv[i];
        else
            args.push_back(argv[i]);
    }

    int status = 0;
    for (const auto& entry : testsupport::registry()) {
        if (only && std::strcmp(entry.name, only) != 0)
            continue;
        auto object = entry.make();
        // Or-ing keeps an earlier failure: 2 from one class and 0 from the next still return 2.
        status |= QTest::qExec(object.get(), int(args.size()), args.data());
    }
    return status;
}
