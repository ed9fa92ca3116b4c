/*
 * Sends the notifications that are due in a single run and turns the report into messages and an
 * exit status. Everything is written to ctx.err, so standard output stays empty.
 */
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
    const NotificationRunReport report = co_await service.runDueNotifications();
    // An incomplete run returns before the counts are printed, so a run that could not start is
    // not mistaken for one with nothing to send.
    if (!report.completed) {
        ctx.err << "تعذر جلب الإشعارات المستحقة من الخادم\n"
                << "the due notifications could not be claimed (details above)\n";
        co_return 1;
    }
    ctx.err << "sent: " << report.sent << ", failed: " << report.failed << ", unknown: " << report.unknown
            << "\n";
    // An unanswered push is counted apart from a failed one because it may have been delivered.
    if (report.unknown > 0)
        ctx.err << "لم يصل رد خدمة الإشعارات عن " << report.unknown
                << " إشعار، فقد تكون أُرسلت: تُعاد بالمفتاح نفسه ثم تُعرض في شاشة الإشعارات\n";
    if (report.failed > 0)
        ctx.err << "تعذر إرسال " << report.failed << " إشعار\n";
    co_return report.allDone() ? 0 : 1;
}

const CliCommandRegistrar notifyDueCommand(CliCommand{
    QStringLiteral("notify-due"),
    QStringLiteral("notify-due"),
    QStringLiteral("send the scheduled notifications whose time has come (progress on standard error); "
                   "exits 1 when the server could not be asked, or any push failed or got no answer"),
    notifyDue,
});

} // namespace
