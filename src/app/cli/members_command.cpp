#include "app/cli/cli_command.h"
#include "services/member_service.h"
#include "services/supabase_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QCoro::Task<int> membersList(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    // Without a session a hosted project shows nobody: an empty list that is no answer.
    if (!cliRequireSession(ctx))
        co_return 1;
    MemberService service(SupabaseService::client());
    // The raising reads: a failed read ends the job instead of printing no members.
    const QList<Member> members =
        co_await MemberService::toMembersAside(co_await service.fetchAllMemberRows());
    QJsonArray rows;
    for (const auto& m : members)
        rows.append(m.toJson());
    ctx.out << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
    co_return 0;
}

const CliCommandRegistrar membersListCommand(CliCommand{
    QStringLiteral("members list"),
    QStringLiteral("members list"),
    QStringLiteral(
        "print every member as JSON (reverse alphabetical order of names; exit 1 if the read failed)"),
    membersList,
});

} // namespace
