#pragma once

#include "backend/backend.h"

#include <QObject>
#include <functional>
#include <memory>

namespace testsupport {

// How the contract reaches a backend implementation.
struct BackendContractFactory {
    // A client on fresh, empty data (every table empty, no accounts), signed out.
    std::function<std::shared_ptr<Backend>()> create;
    // Another client on the same data as `first` (another process or window);
    // leave empty when the implementation cannot open one (the case is skipped).
    std::function<std::shared_ptr<Backend>(Backend& first)> openAnother;
    // A sign-up nobody invited gets a viewer profile (embedded database), or no
    // profile at all (hosted project, whose trigger needs an administrator's invitation).
    bool uninvitedSignUpGetsProfile = true;
};

// The behaviour every Backend must show, written against Backend& only. An
// implementation's test area subclasses it (with Q_OBJECT and ORIBEL_TEST) and
// passes its factory; the inherited private slots are its test functions.
class BackendContract : public QObject {
    Q_OBJECT
public:
    explicit BackendContract(BackendContractFactory factory);
    ~BackendContract() override;

protected:
    BackendContractFactory m_factory;

private Q_SLOTS:
    void filters_data();
    void filters();
    void orderIsDescendingWithNullsLast();
    void namesOrderByTheirCollation();
    void limitCutsTheOrderedList();
    void singleAndMaybeSingle_data();
    void singleAndMaybeSingle();
    void selectedColumnsAndMemberEmbed();
    void compactRowsMatchTheRows_data();
    void compactRowsMatchTheRows();
    void insertReturningGivesTheStoredRow();
    void backendFillsIdAndCreatedAt();
    void upsertCreatesThenMerges();
    void updateTouchesOnlyMatchingRows();
    void deleteWithFiltersEveryRowMeets();
    void aWriteByKeyThatReachesNoRowRaises_data();
    void aWriteByKeyThatReachesNoRowRaises();
    void rowsWithoutAnIdAreNumbered();
    void errorsCarryPostgrestCodes_data();
    void errorsCarryPostgrestCodes();
    void hostileValuesAreStoredAndMatchedLiterally_data();
    void hostileValuesAreStoredAndMatchedLiterally();
    void atomicallyKeepsAllOrNothing();
    void streamFollowsInsertUpdateDelete();
    void streamRespectsOrderLimitAndEquality();
    void streamSeesWritesOfAnotherClient();
    void cancelledStreamGetsNothingMore();
    void signUpMakesProfileAndRoleRule();
    void signInFailuresAndSignOut();
    void sessionExpiryAndRefresh();
    void authStateFeed();
    void passwordProcedureIsForAdministrators();
    void storageUploadDuplicateAndBadPaths_data();
    void storageUploadDuplicateAndBadPaths();
};

} // namespace testsupport
