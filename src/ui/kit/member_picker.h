#pragma once

#include "models/member.h"

#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QCompleter;
class QLineEdit;
class QListView;
class QStandardItemModel;

// The one member picker of the ledger and administration screens: a search
// field that proposes members in a list opened under it, the first ten while it
// is empty, otherwise every member whose name contains the typed text (ignoring
// case). Choosing a proposal shows its name and makes it the selected member.
class MemberPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEmptyProposals = 10;
    static constexpr int kPopupMaxHeight = 300;

    // Roles of the proposal model.
    enum Role { IdRole = Qt::UserRole + 1, BalanceRole, PaidRole };

    struct Options {
        QString label;                  // a field label above the search field, none when empty
        bool detailed = false;          // proposals show the balance and the "paid" badge
        bool typingKeepsChoice = false; // typed text leaves the chosen member chosen
        bool clearButton = true;        // a clear button while a member is chosen
    };

    explicit MemberPicker(QWidget* parent = nullptr);
    explicit MemberPicker(const Options& options, QWidget* parent = nullptr);

    // Where the members come from (read each time the proposals are rebuilt).
    void setSource(std::function<QList<Member>()> source);
    // A fixed list of candidates.
    void setMembers(const QList<Member>& members);
    // Proposals show the balance and the "paid" badge (payment screen).
    void setDetailed(bool detailed);
    // Members with a balance who have already paid the selected month.
    void setPaidIds(const QStringList& ids);
    void setPlaceholder(const QString& text);

    static QList<Member> proposalsFor(const QList<Member>& members, const QString& text);
    // The proposals for the current text.
    QList<Member> proposals() const;
    QStandardItemModel* proposalModel() const { return m_model; }
    QListView* popupView() const;

    const std::optional<Member>& selectedMember() const { return m_selected; }
    void choose(const Member& member);
    void clear();
    QLineEdit* field() const { return m_field; }
    QAction* clearAction() const { return m_clearAction; }
    // Rebuilds the proposals and shows them.
    void showProposals();
    // Puts the keyboard in the field without opening the proposals: typing or Down does.
    void focusField();

Q_SIGNALS:
    void memberChosen(const Member& member);
    void selectionCleared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateClearAction();
    // Puts the open list under the field, as wide as it and aligned with it in
    // either direction, within the screen (above the field when below is short).
    void placePopup();

    std::function<QList<Member>()> m_source;
    QLineEdit* m_field = nullptr;
    QAction* m_clearAction = nullptr;
    QCompleter* m_completer = nullptr;
    QStandardItemModel* m_model = nullptr;
    QSet<QString> m_paidIds;
    Options m_options;
    bool m_quietFocus = false;
    std::optional<Member> m_selected;
    QList<Member> m_current;
};
