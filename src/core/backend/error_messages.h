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

// The technical side of an error, for the console and after a command-line
// error line: the backend's detail, code, HTTP status and its own text when it
// is plain English. Never an HTML page (its title at most). Empty when the
// message says it all.
QString technicalDetail(const std::exception& e);

// True for a web page (a proxy's or a load balancer's error page).
bool looksLikeHtml(const QString& text);

// True when the server could not be reached, ran out of time or answered with
// a server failure (5xx, a proxy's page): the fault is not in what the user typed.
bool isConnectionFailure(const std::exception& e);
