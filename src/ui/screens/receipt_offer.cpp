/*
 * Turns a recorded payment into a receipt PDF that the user can print or save, and runs the bar
 * that leads there. ReceiptOfferBar::offerLatest looks up the payment's id and shows the bar; its
 * button hands that id to ReceiptOffer::offer, which builds the document, renders it to bytes and
 * asks what to do with them. Both are coroutines that suspend on service calls or dialogs, and the
 * widget may be destroyed meanwhile, so each holds a QPointer and tests it before touching the
 * widget again.
 */
#include "screens/receipt_offer.h"

#include "backend/error_messages.h"
#include "data/data_error.h"
#include "data/private_file.h"
#include "kit/app_dialog.h"
#include "kit/kit.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "screens/payment_screen.h"
#include "screens/reports_screen.h"
#include "services/receipt_service.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "utils/bidi.h"
#include "utils/console_log.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <memory>
#include <stdexcept>

namespace {

// Results of the dialog's buttons. Escape gives Close as well, and offer() does nothing further
// for that value.
enum Choice { Close = 0, Print = 1, Save = 2 };

// The number is taken by reference, so it must outlive this coroutine. That holds because offer()
// keeps it as a local in its own frame while it awaits the answer.
QCoro::Task<int> askWhatToDo(QWidget* parent, const QString& number) {
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(QStringLiteral("receiptDialog"));
    dialog->setHeader(QStringLiteral("وصل الأداء"), QStringLiteral("receipt"),
                      Kit::color(Kit::Tone::Primary));
    dialog->setCardWidth(420);
    auto* text = Kit::text(Kit::TextRole::BodyLarge, QStringLiteral("الوصل رقم %1 جاهز.").arg(number),
                           Kit::Tone::Text, QStringLiteral("receiptText"));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton(QStringLiteral("إغلاق"), AppDialog::ButtonKind::Text, Close)
        ->setObjectName(QStringLiteral("closeReceiptButton"));
    dialog->addButton(QStringLiteral("حفظ PDF"), AppDialog::ButtonKind::Text, Save)
        ->setObjectName(QStringLiteral("saveReceiptButton"));
    dialog->addButton(QStringLiteral("طباعة"), AppDialog::ButtonKind::Primary, Print)
        ->setObjectName(QStringLiteral("printReceiptButton"));
    dialog->setEscapeResult(Close);
    co_return co_await DialogUtils::showModal(dialog);
}

// Swaps a DataError for a runtime_error carrying Arabic text with the path, which offer() catches
// along with its other failures. The details of the original error go to the log only.
void writeFile(const QString& path, const QByteArray& bytes) {
    try {
        PrivateFile::write(path, bytes);
    } catch (const DataError& e) {
        consoleLog(QStringLiteral("Receipt not saved to %1: %2").arg(path, e.details()));
        throw std::runtime_error(QStringLiteral("تعذر حفظ الملف %1").arg(path).toStdString());
    }
}

} // namespace

namespace ReceiptOffer {

QCoro::Task<void> offer(QWidget* parent, QString paymentId) {
    QPointer<QWidget> self(parent);
    try {
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument document = co_await generator.receiptReport(paymentId);
        if (!self)
            co_return;
        const QByteArray pdf = ReportPainter::toPdf(document);
        // The number shown is the document name without its first four characters, with
        // underscores turned into slashes: a name such as "abcd2024_15" would give "2024/15". A
        // change to how the generator names the document therefore changes this text.
        const QString number = document.name.mid(4).replace(QLatin1Char('_'), QLatin1Char('/'));
        const int choice = co_await askWhatToDo(parent, number);
        if (!self)
            co_return;
        if (choice == Print) {
            // QPrintDialog keeps only a raw pointer to the printer, so the shared pointer in this
            // frame has to hold it until the dialog is answered and the PDF is printed. The page
            // size is set first so that the dialog starts from A5.
            auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
            printer->setDocName(document.name);
            printer->setPageSize(QPageSize(QPageSize::A5));
            auto* dialog = new QPrintDialog(printer.get(), parent);
            dialog->setObjectName(QStringLiteral("receiptPrintDialog"));
            const int answer = co_await DialogUtils::showModal(dialog);
            if (self && answer == QDialog::Accepted)
                ReportsScreen::printPdf(*printer, pdf);
        } else if (choice == Save) {
            const QString path = co_await FileChooser::chooseSaveFile(parent, QStringLiteral("حفظ الوصل"),
                                                                      document.name + QStringLiteral(".pdf"),
                                                                      QStringLiteral("PDF (*.pdf)"));
            // An empty path ends the offer quietly, with neither a file nor a message.
            if (!self || path.isEmpty())
                co_return;
            writeFile(path, pdf);
            DialogUtils::showSuccessDialog(parent,
                                           QStringLiteral("تم حفظ الوصل في:\n%1")
                                               .arg(Bidi::leftToRight(QDir::toNativeSeparators(path))));
        }
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(parent, QStringLiteral("تعذر إنشاء الوصل: ") + userErrorText(e));
    }
}

} // namespace ReceiptOffer

ReceiptOfferBar::ReceiptOfferBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("receiptOffer"));
    QHBoxLayout* row = nullptr;
    QFrame* box = Kit::tintedBox(Kit::Tone::Success, &row, QStringLiteral("receiptOfferBox"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    m_text = Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Text, QStringLiteral("receiptOfferText"));
    m_text->setWordWrap(true);
    m_button = new QPushButton(QStringLiteral("وصل الأداء"), box);
    m_button->setObjectName(QStringLiteral("receiptOfferButton"));
    Kit::setKind(m_button, QStringLiteral("solidButton"));
    Kit::setTone(m_button, Kit::Tone::Primary);
    row->addWidget(Kit::iconLabel(QStringLiteral("receipt"), Kit::Tone::Success, 22));
    row->addWidget(m_text, 1);
    row->addWidget(m_button);
    // The id is passed by value, so offer() works on its own copy even if a later payment replaces
    // m_paymentId while a dialog is open.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_paymentId.isEmpty())
            ReceiptOffer::offer(this, m_paymentId);
    });
    hide();
}

QCoro::Task<void> ReceiptOfferBar::offerLatest(QString memberId, QString memberName, int year, int month) {
    QPointer<ReceiptOfferBar> self(this);
    hide();
    // The old id is dropped before the lookup starts, so a failed or empty lookup leaves the bar
    // hidden and without the previous payment's receipt.
    m_paymentId.clear();
    std::optional<QString> id;
    try {
        id = co_await ReceiptService(SupabaseService::client()).latestPaymentId(memberId, year, month);
    } catch (const std::exception& e) {
        // A failed lookup is only logged: the id stays unset and the return below leaves the bar
        // hidden.
        consoleLog(QStringLiteral("Receipt offer: the payment just recorded could not be read: ") +
                   QString::fromUtf8(e.what()));
    }
    if (!self || !id)
        co_return;
    m_paymentId = *id;
    // Month names are indexed from zero, so month 3 reads entry 2. A month outside 1 to 12 is
    // shown as its number instead of indexing past the list.
    const QString period =
        month >= 1 && month <= 12 ? PaymentScreen::monthNames()[month - 1] : QString::number(month);
    m_text->setText(QStringLiteral("تم تسجيل دفعة %1 لشهر %2 %3").arg(memberName, period).arg(year));
    show();
}
