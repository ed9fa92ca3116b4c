#include "app/cli/cli_command.h"
#include "services/member_service.h"
#include "services/supabase_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QCoro::Task<int> membersList(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    MemberService service(SupabaseService::client());
    const QList<Member> members = co_await service.getAllMembers();
    QJsonArray rows;
    for (const auto& m : members)
        rows.append(m.toJson());
    ctx.out << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
    co_return 0;
}

const CliCommandRegistrar membersListCommand(CliCommand{
    QStringLiteral("members list"),
    QStringLiteral("members list"),
    QStringLiteral("print every member as JSON (reverse alphabetical order of names)"),
    membersList,
});

} // namespace
