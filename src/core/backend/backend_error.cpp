/*
 * Implements the backend's error type and turns caught exceptions into text.
 */
#include "backend/backend_error.h"

// m_utf8 is stored because what() returns a pointer into it. It is built from m_message, which is
// declared and so initialised first.
BackendError::BackendError(QString message, QString code, int httpStatus, QString detail)
    : m_message(std::move(message)), m_code(std::move(code)), m_httpStatus(httpStatus),
      m_detail(std::move(detail)), m_utf8(m_message.toUtf8()) {}

BackendError noRowWrittenError() {
    return BackendError(QStringLiteral("لم يتم تعديل أي سجل: السجل غير موجود أو لا تملك صلاحية تعديله"),
                        QStringLiteral("no_rows"), 404);
}

QString errorText(const std::exception& e) {
    if (auto* be = dynamic_cast<const BackendError*>(&e))
        return be->message();
    return QString::fromUtf8(e.what());
}

// Rethrowing recovers the type; a null pointer gives an empty string.
QString errorText(std::exception_ptr e) {
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}
