// The device_vault command: the page keeps short device secrets, one per slot, in the operating
// system's credential store, so that they outlive the program. It runs on the thread that
// delivered the call and has answered by the time it returns.
#include "main/device_vault.h"

#include <optional>
#include <string>
#include <utility>

#include "build_config.h"
#include "main/app_origin.h"
#include "shell/credential_store.h"
#include "shell/url.h"
#include "staff_login/url_safe_base64.h"

namespace vorn {
namespace {

// The page's texts. A credential-store failure never reaches the page in the store's own words.
constexpr std::string_view kPageNotAllowed = "Device storage is unavailable for this page";
constexpr std::string_view kCouldNotOpen = "Could not open OS secure storage";
constexpr std::string_view kUnknownOperation = "Unknown device storage operation";
constexpr std::string_view kCouldNotRead = "Could not read OS secure storage";
constexpr std::string_view kMissingSecret = "Missing device secret";
constexpr std::string_view kInvalidSecret = "Invalid device secret";
constexpr std::string_view kCouldNotSave = "Could not save in OS secure storage";
constexpr std::string_view kCouldNotVerify = "Could not verify OS storage";
constexpr std::string_view kVerificationFailed = "OS storage verification failed";
constexpr std::string_view kCouldNotRemove = "Could not remove this saved account";

// The entry's service names the app origin, so that a slot of one origin is never another
// origin's entry.
constexpr std::string_view kServicePrefix = "app.vorn.device-vault.v1:";

constexpr std::size_t kSlotLength = 64;
constexpr std::size_t kDeviceSecretLength = 22;  // 16 bytes in unpadded URL-safe Base64

enum class DeviceVaultOperation { Read, Save, Forget };

// The words are compared byte for byte: "Read" is no operation.
std::optional<DeviceVaultOperation> operation_for(std::string_view word) {
  if (word == "read")
    return DeviceVaultOperation::Read;
  if (word == "save")
    return DeviceVaultOperation::Save;
  if (word == "forget")
    return DeviceVaultOperation::Forget;
  return std::nullopt;
}

// 64 lower-case hexadecimal characters; upper-case letters are refused, not folded.
bool is_device_slot(std::string_view slot) {
  if (slot.size() != kSlotLength)
    return false;
  for (char c : slot) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// What the page gets: a JSON value, or one of the texts above.
using Answer = shell::Result<shell::Json>;

Answer refuse(std::string_view text) {
  return shell::fail(std::string(text));
}

Answer read_secret(const shell::CredentialStore& store, const shell::CredentialEntry& entry) {
  auto secret = store.get_secret(entry);
  if (!secret) {
    if (secret.error().not_found())
      return shell::Json(nullptr);
    return refuse(kCouldNotRead);
  }
  // Whatever else sits in the entry (another program's text, say) is not handed to the page.
  if (!is_valid_device_secret(*secret))
    return refuse(kCouldNotRead);
  return shell::Json(std::move(*secret));
}

Answer save_secret(const shell::CredentialStore& store, const shell::CredentialEntry& entry,
                   const std::optional<std::string>& value) {
  if (!value)
    return refuse(kMissingSecret);
  if (!is_valid_device_secret(*value))
    return refuse(kInvalidSecret);
  if (!store.set_secret(entry, *value))
    return refuse(kCouldNotSave);

  // A store can report success and still keep something else, or nothing; the page must only
  // hear "saved" when the secret can be read back as written. Nothing is rolled back.
  auto stored = store.get_secret(entry);
  if (!stored)
    return refuse(kCouldNotVerify);
  if (*stored != *value)
    return refuse(kVerificationFailed);
  return shell::Json(nullptr);
}

Answer forget_secret(const shell::CredentialStore& store, const shell::CredentialEntry& entry) {
  auto removed = store.delete_secret(entry);
  // Forgetting a slot that holds nothing is what the page asked for.
  if (removed || removed.error().not_found())
    return shell::Json(nullptr);
  return refuse(kCouldNotRemove);
}

Answer answer_call(shell::App& app, const shell::CommandCall& call) {
  // 1. The arguments, in this order; the first that fails is the answer.
  auto word = shell::read_text_argument(call, "operation");
  if (!word)
    return shell::fail_with(word.error());
  auto slot = shell::read_text_argument(call, "slot");
  if (!slot)
    return shell::fail_with(slot.error());
  auto value = shell::read_optional_text_argument(call, "value");
  if (!value)
    return shell::fail_with(value.error());

  // 2. The app origin, whichever refusal the parser gave.
  auto app_url = parse_app_origin(APP_ORIGIN);
  if (!app_url)
    return refuse(kInvalidAppOrigin);

  // 3. Only the main web view on the app origin, and only for a well-formed slot.
  if (!is_main_webview_on_origin(call.webview, *app_url) || !is_device_slot(*slot)) {
    return refuse(kPageNotAllowed);
  }

  // 4. The entry: the slot under this origin's service.
  const std::string service = std::string(kServicePrefix) + shell::url_origin(*app_url).serialize();
  auto store = app.get_shared_state<shell::CredentialStore>();
  if (!store)
    return refuse(kCouldNotOpen);
  auto entry = store->open(service, *slot);
  if (!entry)
    return refuse(kCouldNotOpen);

  // 5. The word is tested only now, after the store was reached.
  const auto operation = operation_for(*word);
  if (!operation)
    return refuse(kUnknownOperation);

  switch (*operation) {
    case DeviceVaultOperation::Read:
      return read_secret(*store, *entry);
    case DeviceVaultOperation::Save:
      return save_secret(*store, *entry, *value);
    case DeviceVaultOperation::Forget:
      return forget_secret(*store, *entry);
  }
  return refuse(kUnknownOperation);
}

}  // namespace

void device_vault(shell::App& app, shell::CommandCall call) {
  // The entry is a plain value, released with the answer, whatever the outcome.
  const Answer answer = answer_call(app, call);
  if (answer) {
    call.reply.resolve(*answer);
  } else {
    call.reply.reject(answer.error().message);
  }
}

bool is_valid_device_secret(std::string_view text) {
  return text.size() == kDeviceSecretLength && is_url_safe_base64(text);
}

}  // namespace vorn
