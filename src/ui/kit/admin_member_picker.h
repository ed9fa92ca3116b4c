#pragma once

#include "models/member.h"

#include <QList>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

// A search field with the matching members listed under it: the first ten while
// the text is empty, otherwise every member whose name contains the text (case
// ignored), in the given order. Choosing one selects it; typing afterwards keeps
// the selection until another member is chosen or clearSelection() is called.
class AdminMemberPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEmptySuggestions = 10;

    explicit AdminMemberPicker(const QString& label, QWidget* parent = nullptr);

    void setMembers(const QList<Member>& members);
    static QList<Member> suggestionsFor(const QList<Member>& members, const QString& text);
    QList<Member> suggestions() const;

    const std::optional<Member>& selectedMember() const { return m_selected; }
    void choose(const Member& member);
    void clearSelection();
    QLineEdit* field() const { return m_field; }
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    void memberChosen(const Member& member);

private:
    void rebuild();

    QList<Member> m_members;
    std::optional<Member> m_selected;
    QLineEdit* m_field = nullptr;
    QListWidget* m_list = nullptr;
};
