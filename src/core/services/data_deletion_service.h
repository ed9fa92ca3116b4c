#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

class Backend;

// "Delete all data": every row of the association's books and of the members'
// app, never the program's users, the settings or the receipt counters.
class DataDeletionService {
public:
    explicit DataDeletionService(Backend& client);

    // What could not be deleted, one "table: Arabic reason" each; empty when
    // everything went. A hosted project deletes it all in one administrator's
    // function (delete_all_data), or nothing. Raises the permission error when
    // the signed-in user is not an administrator.
    QCoro::Task<QStringList> deleteAllData();

private:
    QCoro::Task<QStringList> deleteTableByTable();

    Backend& m_client;
};
