#pragma once

#include <QString>
#include <exception>

class BackendError;

// What the user reads for a failed backend call. Server and database texts are
// English and technical: each known case gets an Arabic message, the rest a
// general one. Texts that are already Arabic (the program's own) pass through.
QString arabicErrorMessage(const BackendError& error);

// For screens and stores: the Arabic message of any caught error, with the
// original written to the console.
QString userErrorText(const std::exception& e);
QString userErrorText(std::exception_ptr e);
