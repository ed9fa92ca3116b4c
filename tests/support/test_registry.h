#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Each test class registers itself; the shared main runs one class (named on the
// command line, as CTest does) or all of them.
namespace testsupport {

struct TestEntry {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};

std::vector<TestEntry>& registry();

struct Registrar {
    Registrar(const char* name, std::function<std::unique_ptr<QObject>()> make) {
        registry().push_back({name, std::move(make)});
    }
};

} // namespace testsupport

#define ORIBEL_TEST(Class)                                                                                   \
    static testsupport::Registrar oribelTestRegistrar_##Class(#Class, [] {                                   \
        return std::unique_ptr<QObject>(new Class);                                                          \
    });
