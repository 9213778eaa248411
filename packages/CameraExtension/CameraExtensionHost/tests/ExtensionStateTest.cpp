// The extension state, the manager's errors, the system-extension error texts, the version test
// and the approval addresses: tables.

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "packages/CameraExtension/CameraExtensionHost/tests/HostTestSupport.h"

#include <gtest/gtest.h>

#include <any>

namespace CameraExtensionHost {
namespace {

using State = SystemExtensionRequestManager::ExtensionState;
using Error = SystemExtensionRequestManager::Error;
using testing::copy;
using testing::kIdentifier;
namespace se = platform::systemextensions;

// Compares the host's states, errors, repaired error texts, version tests and approval addresses
// with tables of expected values. Nothing here talks to a daemon: states and errors are built in
// place, installed copies come from a helper that fills in their properties, and the version test
// reads bundles that another helper writes to disk. This exception carries a freely chosen text
// and is not a system-extension error, so it serves both as the content of error states and as the
// error that the repair must leave alone.
struct NamedError : std::exception {
  explicit NamedError(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

// State::error takes an exception pointer, so the text is wrapped in one; the state's description
// then shows it after "Error: ".
State errorState(const std::string& description) {
  return State::error(std::make_exception_ptr(NamedError(description)));
}

TEST(ExtensionState, TheTenStatesHaveTheirTextsAndFlags) {
  // Eleven rows for ten states, as the error state also appears with an empty text and then keeps
  // its bare prefix. The two flags are not opposites: unknown, disabled and others allow both
  // actions, and no state forbids both.
  const struct {
    State state;
    const char* description;
    bool allowsInstallation;
    bool allowsUninstallation;
  } cases[] = {
      {errorState("Disk full"), "Error: Disk full", true, true},
      {errorState(""), "Error: ", true, true},
      {State::unknown(), "Unknown", true, true},
      {State::notInstalled(), "Not installed", true, false},
      {State::awaitingUserApproval(), "Awaiting user approval", true, true},
      {State::installing(), "Installing", false, true},
      {State::installed(), "Installed", false, true},
      {State::disabled(), "Disabled", true, true},
      {State::requiresReboot(), "Requires reboot", false, true},
      {State::needsUpdate(), "Needs update", true, true},
      {State::uninstalling(), "Uninstalling", true, false},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(entry.state.description(), entry.description);
    EXPECT_EQ(entry.state.allowsInstallation(), entry.allowsInstallation) << entry.description;
    EXPECT_EQ(entry.state.allowsUninstallation(), entry.allowsUninstallation) << entry.description;
  }
}

TEST(ExtensionState, EqualityIsByDescription) {
  // Errors of different types and codes with one description are equal.
  EXPECT_TRUE(errorState("Gone") == State::error(std::make_exception_ptr(se::OSSystemExtensionError(
                                        4, {{std::string(se::NSLocalizedDescriptionKey), std::string("Gone")}}))));
  EXPECT_FALSE(errorState("Gone") == errorState("Lost"));
  // The error's description is "Error: Installed", so the prefix keeps an error from equalling a
  // state whose name is its text.
  EXPECT_FALSE(errorState("Installed") == State::installed());
  EXPECT_TRUE(State::installed() == State::installed());
  EXPECT_FALSE(State::installed() == State::needsUpdate());
}

TEST(ExtensionState, TheManagersErrorsHaveTheirCodesAndMessages) {
  // The code is the error's raw value, from 0 to 4. Only the first error carries a state, whose
  // description ends its message.
  const struct {
    Error error;
    int code;
    const char* message;
  } cases[] = {
      {Error::failedWithRequestUnavailableInCurrentState(State::installed()), 0,
       "Request cannot be submitted in current state: Installed"},
      {Error::failedWithRequestUnavailableWhileRequestIsPending(), 1,
       "Request cannot be submitted while another request is pending."},
      {Error::failedWithInconsistentRequestUpdate(), 2, "Request update is inconsistent."},
      {Error::failedWithNonCriticalInconsistentRequestUpdate(), 3,
       "Request update is inconsistent, but deemed non-critical."},
      {Error::unknownState(), 4, "State is unknown."},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(entry.error.errorDomain(), "Error");
    EXPECT_EQ(entry.error.errorCode(), entry.code) << entry.message;
    EXPECT_EQ(entry.error.errorMessage(), entry.message);
    // Code that catches the error as a plain std::exception must see the same message.
    EXPECT_STREQ(entry.error.what(), entry.message);
  }
  ASSERT_EQ(Error::allCases().size(), 5u);
  // The first error cannot exist without a state, so the list of all cases fills in the unknown
  // one.
  EXPECT_EQ(Error::allCases()[0].state()->description(), "Unknown");
  EXPECT_EQ(Error::fromRawValue(4)->errorMessage(), "State is unknown.");
  // 5 is the first value past the last error and gives no error at all, instead of a default.
  EXPECT_FALSE(Error::fromRawValue(5));
}

TEST(SystemExtensionError, AnErrorWithoutTextsGainsThoseOfItsCode) {
  // Shared by codes 2, 8 and 9.
  const std::string corrupt = "The application download may be corrupt. Try downloading it again.";
  const struct {
    int code;
    std::string description;
    std::optional<std::string> suggestion;
  } cases[] = {
      {0, "Unknown error occurred.", std::nullopt},
      {1, "Unknown error occurred.", std::nullopt},
      {2, "System Extension is missing an entitlement.", corrupt},
      {3, "App containing System Extension to be activated must be in /Applications folder.",
       "Move the app bundle containing the System Extension to your /Applications folder and try again."},
      {4, "Extension not found in App bundle.", std::nullopt},
      {5, "Extension is missing an identifier.", std::nullopt},
      {6, "Duplicate extension identifier.", std::nullopt},
      {7, "Unknown extension category.", std::nullopt},
      {8, "Invalid code signature or missing entitlements", corrupt},
      {9, "Extension validation failed.", corrupt},
      {10, "Installing System Extensions is not permitted by your security policy.",
       "Contact your system administrator."},
      {11, "Extension cancelled by host.", std::nullopt},
      {12, "System Extension request failed because the system already has a pending request for the same identifier.",
       std::nullopt},
      {13, "the system was unable to obtain the proper authorization.", std::nullopt},
      {99, "Unknown error occurred.", std::nullopt},
  };
  for (const auto& entry : cases) {
    // Built from the code alone, so its user info is empty, which is the condition for the repair.
    // Domain and code must come through unchanged.
    const auto repaired = withRepairedUserInfo(se::OSSystemExtensionError(entry.code));
    EXPECT_EQ(repaired.domain(), "OSSystemExtensionErrorDomain");
    EXPECT_EQ(repaired.code(), entry.code);
    EXPECT_EQ(repaired.localizedDescription(), entry.description) << entry.code;
    EXPECT_EQ(repaired.localizedRecoverySuggestion(), entry.suggestion) << entry.code;
    // One entry for the description and a second only where there is a suggestion: code 3 gives 2,
    // code 4 gives 1. A missing suggestion is left out rather than stored empty.
    EXPECT_EQ(repaired.userInfo().size(), entry.suggestion ? 2u : 1u);
  }
}

TEST(SystemExtensionError, AnErrorWithAnyEntryComesBackUnchanged) {
  // The key has nothing to do with texts, yet one entry is enough to stop the repair. The
  // description below is therefore the general one and not the text for code 3.
  const se::OSSystemExtensionError error(3, {{"unrelated", 7}});
  const auto repaired = withRepairedUserInfo(error);
  ASSERT_EQ(repaired.userInfo().size(), 1u);
  EXPECT_EQ(std::any_cast<int>(repaired.userInfo().at("unrelated")), 7);
  EXPECT_EQ(repaired.localizedDescription(),
            "The operation couldn’t be completed. (OSSystemExtensionErrorDomain error 3.)");
  // Through an exception pointer; other errors pass unchanged.
  auto failure = withRepairedUserInfo(std::make_exception_ptr(se::OSSystemExtensionError(4)));
  EXPECT_EQ(Common::localizedDescription(failure), "Extension not found in App bundle.");
  auto other = std::make_exception_ptr(NamedError("other"));
  // Compares the pointers, so the very same exception object must come back, not a copy with the
  // same text.
  EXPECT_EQ(withRepairedUserInfo(other), other);
}

TEST(SystemExtensionProperties, VersionLineAndMostRelevantCopy) {
  se::OSSystemExtensionProperties properties = copy("1", true);
  EXPECT_EQ(versionDescription(properties), "app.velto.corvel.extension v1.0.0 (1)");

  // The build numbers 1 to 4 act as labels that tell which copy was chosen; they play no part in
  // the choice.
  const auto enabled = copy("1", true);
  const auto awaiting = copy("2", false, true);
  const auto disabled = copy("3", false);
  const auto uninstalling = copy("4", false, false, true);
  const struct {
    std::vector<se::OSSystemExtensionProperties> list;
    std::optional<std::string> chosen;
  } cases[] = {
      {{}, std::nullopt},         {{uninstalling, disabled}, "3"},
      {{awaiting, enabled}, "1"}, {{uninstalling, awaiting, disabled}, "2"},
      {{uninstalling}, "4"},      {{disabled, copy("5", false)}, "3"},
  };
  // Position in the list matters only within one kind: the enabled copy wins though it comes
  // second, and of two disabled copies the first wins, "3" before "5".
  for (const auto& entry : cases) {
    const auto chosen = mostRelevant(entry.list);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->bundleVersion) : std::nullopt, entry.chosen);
  }
}

TEST(SystemExtensionProperties, ACopyIsOlderWhenTheEmbeddedVersionOrdersAfterIt) {
  // With 1.9 embedded and 1.10 installed, 9 is less than 10, so the installed copy is not older.
  // "01" and "1" have the same value and count as equal. Without an embedded copy the answer is
  // true.
  const struct {
    std::optional<std::string> embedded;  // none: no embedded copy
    std::string installed;
    bool older;
  } cases[] = {
      {"10", "9", true},  {"1.9", "1.10", false}, {"1.10", "1.9", true}, {"7", "7", false},
      {"2", "10", false}, {"1.0.1", "1.0", true}, {"01", "1", false},    {std::nullopt, "1", true},
  };
  // Gives each row a bundle name of its own, so that one row's files cannot serve another.
  int index = 0;
  for (const auto& entry : cases) {
    const platform::foundation::Bundle bundle(
        testing::makeBundle(entry.embedded, "Case" + std::to_string(index++) + ".app"));
    EXPECT_EQ(isOlderThanSystemExtensionBundle(copy(entry.installed, true), kIdentifier, bundle), entry.older)
        << entry.embedded.value_or("(none)") << " against " << entry.installed;
  }
  // An embedded copy without a text version counts as newer.
  const auto bundle = testing::makeBundle("1", "NoVersion.app");
  // Overwrites the information file with a number in place of text. The stream is a temporary that
  // closes at the end of the statement, so the content is on disk before the bundle is read.
  std::ofstream(bundle / "Contents/Library/SystemExtensions/app.velto.corvel.extension.systemextension/Info.json")
      << R"({"CFBundleVersion": 3})";
  // The installed 5 is greater than 3, so the result can only come from the version being
  // unreadable.
  EXPECT_TRUE(isOlderThanSystemExtensionBundle(copy("5", true), kIdentifier, platform::foundation::Bundle(bundle)));
}

TEST(SystemExtensionProperties, NumericOrderComparesDigitRunsByValue) {
  // Byte order would put "9" after "10", because '9' is greater than '1'.
  EXPECT_LT(compareNumerically("9", "10"), 0);
  EXPECT_GT(compareNumerically("1.10", "1.9"), 0);
  EXPECT_EQ(compareNumerically("1.2", "1.2"), 0);
  // When one text is the beginning of the other, the shorter one comes first.
  EXPECT_LT(compareNumerically("1.2", "1.2a"), 0);
  EXPECT_LT(compareNumerically("a", "b"), 0);
  EXPECT_EQ(compareNumerically("007", "7"), 0);
  // 20 and 21 digits: both values are too large for a 64-bit integer, so digit runs have to be
  // compared without converting them.
  EXPECT_LT(compareNumerically("99999999999999999999", "100000000000000000000"), 0);
}

TEST(Constants, TheApprovalAddressDependsOnTheSystemVersion) {
  // 15.0.0 is the first version with the newer address, so this row checks the boundary itself.
  EXPECT_EQ(Constants::systemPreferencesApprovalURL({15, 0, 0}).string(),
            "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems");
  EXPECT_EQ(Constants::systemPreferencesApprovalURL({16, 2, 0}).string(),
            "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems");
  // The major version decides: 14.7.1 keeps the older address despite its higher minor number.
  EXPECT_EQ(Constants::systemPreferencesApprovalURL({14, 7, 1}).string(),
            "x-apple.systempreferences:com.apple.preference.security?General");
  // The stand-in system counts as 15.1.
  EXPECT_EQ(Constants::systemPreferencesApprovalURL().string(),
            "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems");
}

}  // namespace
}  // namespace CameraExtensionHost
