#pragma once

#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

class BackendError;
class QNetworkReply;
class QUrl;

// One deadline for a whole request to a server: connecting, the answer and its
// whole body together. A transfer timeout only counts silence, so a server that
// trickles a byte now and then would otherwise hold a job for ever.
namespace RequestDeadline {

// The configured deadline (request_deadline).
std::chrono::milliseconds configured();

// Waits until `reply` has finished, aborting it when the deadline passes
// first. True when it finished by itself.
QCoro::Task<bool> finish(QNetworkReply* reply, std::chrono::milliseconds deadline);

// The error of a request that ran out of time, naming the server.
BackendError error(const QByteArray& method, const QUrl& url, std::chrono::milliseconds deadline);

// "127.0.0.1:54321" or "xyz.supabase.co": the server as people know it.
QString serverOf(const QUrl& url);

} // namespace RequestDeadline
