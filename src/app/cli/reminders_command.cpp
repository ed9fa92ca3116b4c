#include "app/cli/cli_command.h"
#include "backend/backend_error.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"

#include <QSaveFile>

bool cliRequireSession(CliContext& ctx);

namespace {

QCoro::Task<int> letters(CliContext& ctx) {
    QString pdfFile;
    if (!cliTakeOption(ctx, QStringLiteral("--pdf"), pdfFile, true) || !cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    ReportGenerator generator(SupabaseService::client());
    ReportDocument document;
    ReportPdf pdf;
    try {
        document = co_await generator.reminderLetters();
        pdf = ReportPainter::paint(document);
    } catch (const std::exception& e) {
        ctx.err << QStringLiteral("خطأ في إنشاء التقرير: ") << errorText(e) << "\n";
        co_return 1;
    }
    QSaveFile file(pdfFile);
    // Names and amounts owed: readable by the user only.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(pdf.bytes) != pdf.bytes.size() || !file.commit()) {
        ctx.err << "could not write " << pdfFile << ": " << file.errorString() << "\n";
        co_return 1;
    }
    ctx.out << "wrote " << pdfFile << " (" << pdf.pageCount() << " page" << (pdf.pageCount() == 1 ? "" : "s")
            << ")\n";
    co_return 0;
}

const CliCommandRegistrar lettersCommand(CliCommand{
    QStringLiteral("reminders letters"),
    QStringLiteral("reminders letters --pdf FILE"),
    QStringLiteral("a printed reminder for every member in arrears, one per page, as PDF"),
    letters,
});

} // namespace
