#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

// A database file found damaged when the window starts: the newest verified
// backup beside it is offered. Nothing is changed unless the user accepts.
namespace DamagedDatabase {

// Completes with true once the backup has replaced the damaged data (start-up
// may then go on). Otherwise `fail` has been called with the Arabic message for
// the window that ends the program.
QCoro::Task<bool> offerNewestBackup(QString databaseFile, std::function<void(QString)> fail);

} // namespace DamagedDatabase
