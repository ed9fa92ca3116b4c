#include "app/cli/cli_command.h"
#include "services/notification_service.h"
#include "services/supabase_service.h"

namespace {

// One scheduled-notification run, for a server timer when no window is open.
QCoro::Task<int> notifyDue(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    NotificationService service(SupabaseService::sharedInstance());
    co_await service.processScheduledNotifications();
    co_return 0;
}

const CliCommandRegistrar notifyDueCommand(CliCommand{
    QStringLiteral("notify-due"),
    QStringLiteral("notify-due"),
    QStringLiteral("send the scheduled notifications whose time has come (progress on standard error)"),
    notifyDue,
});

} // namespace
