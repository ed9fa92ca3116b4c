#pragma once

#include "backend/backend_error.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// What the signed-in user may do, decided where the write is made. A hosted
// project's server decides for itself; the embedded database has no server, so
// the services ask here before an administrator's write.
namespace StaffRights {

// The role of the signed-in user's profile; none when nobody is signed in or
// the profile is gone.
QCoro::Task<std::optional<QString>> role(Backend& client);
// Raises denied() unless an administrator is signed in.
QCoro::Task<void> requireAdministrator(Backend& client);
// The permission error every backend raises (42501).
BackendError denied();
// Raised when a change would leave the installation without an administrator.
BackendError lastAdministrator();

} // namespace StaffRights
