#pragma once

#include <QString>
#include <exception>

// The one error type every backend operation raises. `message` is what the user
// may see after "حدث خطأ: "; `code` is the backend's code where it gives one
// (SQLSTATE such as "23505", PostgREST codes such as "PGRST116").
class BackendError : public std::exception {
public:
    explicit BackendError(QString message, QString code = {}, int httpStatus = 0, QString detail = {});

    const QString& message() const { return m_message; }
    // What happened in technical terms (English, for the console and after a
    // command-line error line); empty when the message says it all.
    const QString& detail() const { return m_detail; }
    const QString& code() const { return m_code; }
    int httpStatus() const { return m_httpStatus; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_code;
    int m_httpStatus = 0;
    QString m_detail;
    QByteArray m_utf8;
};

// A write aimed at one row by its key that reached none: the row is gone, or
// the user may not change it (row security hides it without an error). Code
// "no_rows" on every backend.
BackendError noRowWrittenError();

// Text of any caught exception, for "حدث خطأ: " + text and console lines.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);
