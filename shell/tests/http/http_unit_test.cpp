// The client's shared trust store and what the client does with a request it cannot set up:
// both without a network.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "http/trust_store.h"
#include "shell/http.h"
#include "soft_descriptor_limit.h"

namespace shell::http {
namespace {

namespace fs = std::filesystem;

int certificates_in(X509_STORE* store) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path system_bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!fs::exists(system_bundle))
      GTEST_SKIP() << "no system CA bundle to copy";
    bundle_text = read_file(system_bundle);
    const auto end_of_first = bundle_text.find("-----END CERTIFICATE-----");
    ASSERT_NE(end_of_first, std::string::npos);
    first_certificate = bundle_text.substr(0, end_of_first + 26);
    directory = fs::temp_directory_path() / ("vorn-trust-" + std::to_string(getpid()));
    fs::create_directories(directory);
    bundle = directory / "bundle.crt";
    write_file(bundle, bundle_text);
  }
  void TearDown() override {
    if (!directory.empty())
      fs::remove_all(directory);
  }

  std::string bundle_text;
  std::string first_certificate;
  fs::path directory;
  fs::path bundle;
};

TEST_F(TrustStoreTest, TheBundleIsReadOnceUntilTheFileChanges) {
  TrustStore trust(bundle.string(), "");
  X509_STORE* store = trust.current();
  const int all = certificates_in(store);
  ASSERT_GT(all, 1);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(trust.current(), store);
  EXPECT_EQ(trust.loads(), 1);

  // Rewritten in place, shorter.
  write_file(bundle, first_certificate);
  EXPECT_EQ(certificates_in(trust.current()), 1);
  EXPECT_EQ(trust.loads(), 2);

  // Another file put in its place, as package tools do.
  const fs::path replacement = directory / "replacement.crt";
  write_file(replacement, bundle_text);
  fs::rename(replacement, bundle);
  EXPECT_EQ(certificates_in(trust.current()), all);
  EXPECT_EQ(trust.loads(), 3);

  // Gone: nothing is trusted, and the store is read again once the file is back.
  fs::remove(bundle);
  EXPECT_EQ(certificates_in(trust.current()), 0);
  EXPECT_NE(trust.current(), nullptr);
  EXPECT_EQ(trust.loads(), 4);
  write_file(bundle, first_certificate);
  EXPECT_EQ(certificates_in(trust.current()), 1);
  EXPECT_EQ(trust.loads(), 5);
}

TEST_F(TrustStoreTest, ABundleThatCouldNotBeOpenedIsReadAgainNextTime) {
  TrustStore trust(bundle.string(), "");
  {
    testing::SoftDescriptorLimit none(testing::lowest_free_descriptor());
    EXPECT_EQ(certificates_in(trust.current()), 0);
  }
  EXPECT_EQ(certificates_in(trust.current()), certificates_in(TrustStore(bundle, "").current()));
  EXPECT_GT(certificates_in(trust.current()), 1);
}

TEST(HttpClientSetUp, ARequestThatCannotBeSetUpIsNeverStarted) {
  Client client;
  Request request;
  request.method = "PUT";  // not one the client sends
  request.url = "https://main.vorn.test/x";
  std::promise<Outcome> ended;
  bool head_seen = false;
  client.start(request, {.on_head =
                             [&](const Head&) {
                               head_seen = true;
                               return true;
                             },
                         .on_end = [&](Outcome outcome) { ended.set_value(outcome); }});
  EXPECT_EQ(ended.get_future().get(), Outcome::not_started);
  EXPECT_FALSE(head_seen);
}

Outcome end_of(Client& client, const std::string& url) {
  Request request;
  request.url = url;
  request.time_limit = std::chrono::seconds(30);
  std::promise<Outcome> ended;
  client.start(request, {.on_end = [&](Outcome outcome) { ended.set_value(outcome); }});
  return ended.get_future().get();
}

TEST(HttpClientSetUp, WithNoDescriptorLeftARequestEndsUnstartedAndTheClientRunsOnceThereAre) {
  // Nothing listens there: a request that is sent fails before a head.
  const std::string url = "https://127.0.0.1:9/x";
  // A first exchange while descriptors are to spare: libcurl's process-wide set-up is done then,
  // and the sanitizers' checks of these types (which open a pipe the first time).
  {
    Client first;
    ASSERT_EQ(end_of(first, url), Outcome::failed_before_head);
  }
  std::optional<Client> client;
  std::optional<Outcome> without_descriptors;
  {
    testing::SoftDescriptorLimit none(testing::lowest_free_descriptor());
    client.emplace();
    without_descriptors = end_of(*client, url);
  }
  EXPECT_EQ(without_descriptors, Outcome::not_started);
  EXPECT_EQ(end_of(*client, url), Outcome::failed_before_head);
}

}  // namespace
}  // namespace shell::http
