/*
 * Lets the user find a member by typing part of a name and clicking a suggestion. Typing, new
 * members and a changed selection all lead to rebuild(), which refills the list from the stored
 * members and the current text. The selection is kept as a copy of the member, apart from both the
 * list rows and the member list.
 */
#include "kit/admin_member_picker.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

AdminMemberPicker::AdminMemberPicker(const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memberPicker"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!label.isEmpty()) {
        auto* title = new QLabel(label, this);
        title->setFont(AppStyle::font(14, 600));
        layout->addWidget(title);
    }
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("memberSearch"));
    m_field->setPlaceholderText(QStringLiteral("ابحث عن منخرط..."));
    m_field->setMinimumHeight(46);
    m_field->addAction(oribel::Icons::icon(QStringLiteral("search"), AppTheme::primaryColor(), 20),
                       QLineEdit::LeadingPosition);
    layout->addWidget(m_field);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("memberSuggestions"));
    m_list->setMaximumHeight(190);
    m_list->setFont(AppStyle::font(14));
    Kit::setKind(m_list, QStringLiteral("memberList"));
    layout->addWidget(m_list);

    connect(m_field, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Rows carry only the member's id, which is looked up among the current members. choose()
        // rebuilds the list and so deletes the clicked item; the id is a copy and the loop returns
        // at once, so the item is not touched again.
        const QString id = item->data(Qt::UserRole).toString();
        for (const Member& m : m_members)
            if (m.id == id) {
                choose(m);
                return;
            }
    });
    rebuild();
}

void AdminMemberPicker::setMembers(const QList<Member>& members) {
    // The selection is not revisited here: it stays as it was, even if the new list lacks that
    // member.
    m_members = members;
    rebuild();
}

QList<Member> AdminMemberPicker::suggestionsFor(const QList<Member>& members, const QString& text) {
    // mid() simply returns fewer entries when there are fewer than ten members.
    if (text.isEmpty())
        return members.mid(0, kEmptySuggestions);
    QList<Member> out;
    const QString needle = text.toLower();
    for (const Member& m : members)
        if (m.fullName.toLower().contains(needle))
            out << m;
    return out;
}

QList<Member> AdminMemberPicker::suggestions() const {
    return suggestionsFor(m_members, m_field->text());
}

void AdminMemberPicker::choose(const Member& member) {
    m_selected = member;
    {
        // Without the blocker, setText would fire textChanged and rebuild the list a second time.
        // The inner scope lifts the block again before the rebuild below.
        const QSignalBlocker block(m_field);
        m_field->setText(member.fullName);
    }
    rebuild();
    // Emitted last, so listeners already find the new selection, text and list in place.
    Q_EMIT memberChosen(member);
}

void AdminMemberPicker::clearSelection() {
    m_selected.reset();
    m_field->clear();
    // Clearing a field that is already empty emits no textChanged, so this call is what removes
    // the old highlight in that case.
    rebuild();
}

void AdminMemberPicker::rebuild() {
    m_list->clear();
    const QList<Member> list = suggestions();
    for (const Member& m : list) {
        // Passing m_list as the parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(
            oribel::Icons::icon(QStringLiteral("person"), AppTheme::primaryColor(), 18), m.fullName, m_list);
        item->setData(Qt::UserRole, m.id);
        if (m_selected && m_selected->id == m.id)
            item->setSelected(true);
    }
    m_list->setVisible(!list.isEmpty());
}
