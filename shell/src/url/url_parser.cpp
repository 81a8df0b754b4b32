// The basic URL parser (URL Standard 4.4 "URL parsing"), without state override: the state
// machine keeps the standard's state names and step order so the two read side by side.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url_internal.h"

namespace shell {

using namespace url_internal;

namespace url_internal {

// 4.2 URL miscellaneous: the special schemes.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

}  // namespace url_internal

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

constexpr int kEof = -1;

// A set of bytes, for the characters that end a run of ordinary code points in a state.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view chars) {
    for (char c : chars)
      bits_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool contains(char c) const { return bits_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> bits_{};
};

constexpr ByteSet kAuthorityStops("@/?#");
constexpr ByteSet kHostStops(":/?#[]");
constexpr ByteSet kFileHostStops("/\\?#");
constexpr ByteSet kPathStops("/?#");
constexpr ByteSet kOpaquePathStops("?# ");
constexpr ByteSet kQueryStops("#");

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// 4.2: a Windows drive letter, and a normalized one.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// 4.1: single-dot and double-dot URL path segments, "%2e" standing for ".".
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

std::vector<std::string>& path_list(Url& url) {
  return std::get<std::vector<std::string>>(url.path);
}

// 4.2 Shorten a URL's path.
void shorten_path(Url& url) {
  auto& path = path_list(url);
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty())
    path.pop_back();
}

// The input as the state machine reads it: decoded, stripped of leading and trailing C0 control
// or space, and with ASCII tab or newline removed. Refers to the caller's bytes unless one of these
// steps had to change them.
class PreparedInput {
 public:
  explicit PreparedInput(std::string_view input) {
    if (!is_valid_utf8(input)) {
      owned_ = utf8_decode_without_bom(input);
      input = owned_;
    }
    while (!input.empty() && is_c0_control_or_space(input.front()))
      input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back()))
      input.remove_suffix(1);
    bool has_tab_or_newline = false;
    for (char c : input) {
      if (is_tab_or_newline(c)) {
        has_tab_or_newline = true;
        break;
      }
    }
    if (has_tab_or_newline) {
      std::string cleaned;
      cleaned.reserve(input.size());
      for (char c : input) {
        if (!is_tab_or_newline(c))
          cleaned.push_back(c);
      }
      owned_ = std::move(cleaned);
      input = owned_;
    }
    view_ = input;
  }
  PreparedInput(const PreparedInput&) = delete;
  PreparedInput& operator=(const PreparedInput&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

class BasicUrlParser {
 public:
  BasicUrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run();

 private:
  // The code point at `pointer_` (a UTF-8 byte, see url_internal.h), or kEof.
  int c() const {
    return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
               : kEof;
  }
  // The substring after the code point at `pointer_`.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(pointer_);
    return at < input_.size() ? input_.substr(at) : std::string_view();
  }
  bool special() const { return special_; }
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  // Runs of code points a state only copies or percent-encodes are consumed in one go:
  // `ordinary_run` returns how many bytes from `pointer_` on (at least the current one, which the
  // caller has already classed) come before one of `stops` (or "\\" in a special URL when
  // `backslash_stops`).
  std::size_t ordinary_run(const ByteSet& stops, bool backslash_stops) const;
  // c is "/", or "\" in a special URL: the characters that end a path segment.
  bool is_slash_like(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  bool scheme_start_state(int ch);
  bool scheme_state(int ch);
  bool no_scheme_state(int ch);
  void special_relative_or_authority_state(int ch);
  void path_or_authority_state(int ch);
  void relative_state(int ch);
  void relative_slash_state(int ch);
  void special_authority_slashes_state(int ch);
  void special_authority_ignore_slashes_state(int ch);
  bool authority_state(int ch);
  bool host_state(int ch);
  bool port_state(int ch);
  void file_state(int ch);
  void file_slash_state(int ch);
  bool file_host_state(int ch);
  void path_start_state(int ch);
  void path_state(int ch);
  void opaque_path_state(int ch);
  void query_state(int ch);
  void fragment_state(int ch);

  std::string_view input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;
};

std::size_t BasicUrlParser::ordinary_run(const ByteSet& stops, bool backslash_stops) const {
  const auto start = static_cast<std::size_t>(pointer_);
  const bool stop_at_backslash = backslash_stops && special_;
  std::size_t end = start + 1;
  while (end < input_.size()) {
    const char ch = input_[end];
    if (stops.contains(ch) || (stop_at_backslash && ch == '\\'))
      break;
    ++end;
  }
  return end - start;
}

std::optional<Url> BasicUrlParser::run() {
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  for (;; ++pointer_) {
    const int ch = c();
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart:
        ok = scheme_start_state(ch);
        break;
      case State::kScheme:
        ok = scheme_state(ch);
        break;
      case State::kNoScheme:
        ok = no_scheme_state(ch);
        break;
      case State::kSpecialRelativeOrAuthority:
        special_relative_or_authority_state(ch);
        break;
      case State::kPathOrAuthority:
        path_or_authority_state(ch);
        break;
      case State::kRelative:
        relative_state(ch);
        break;
      case State::kRelativeSlash:
        relative_slash_state(ch);
        break;
      case State::kSpecialAuthoritySlashes:
        special_authority_slashes_state(ch);
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        special_authority_ignore_slashes_state(ch);
        break;
      case State::kAuthority:
        ok = authority_state(ch);
        break;
      case State::kHost:
        ok = host_state(ch);
        break;
      case State::kPort:
        ok = port_state(ch);
        break;
      case State::kFile:
        file_state(ch);
        break;
      case State::kFileSlash:
        file_slash_state(ch);
        break;
      case State::kFileHost:
        ok = file_host_state(ch);
        break;
      case State::kPathStart:
        path_start_state(ch);
        break;
      case State::kPath:
        path_state(ch);
        break;
      case State::kOpaquePath:
        opaque_path_state(ch);
        break;
      case State::kQuery:
        query_state(ch);
        break;
      case State::kFragment:
        fragment_state(ch);
        break;
    }
    if (!ok)
      return std::nullopt;
    if (pointer_ >= size)
      break;
  }
  return std::move(url_);
}

// Scheme start state.
bool BasicUrlParser::scheme_start_state(int ch) {
  if (ch != kEof && is_ascii_alpha(static_cast<char>(ch))) {
    buffer_.push_back(ascii_lower(static_cast<char>(ch)));
    state_ = State::kScheme;
  } else {
    state_ = State::kNoScheme;
    --pointer_;
  }
  return true;
}

// Scheme state.
bool BasicUrlParser::scheme_state(int ch) {
  if (ch != kEof &&
      (is_ascii_alphanumeric(static_cast<char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
    buffer_.push_back(ascii_lower(static_cast<char>(ch)));
    return true;
  }
  if (ch == ':') {
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (!remaining().empty() && remaining().front() == '/') {
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      url_.path = std::string();
      state_ = State::kOpaquePath;
    }
    return true;
  }
  // Not a scheme after all: start over, reading the input as relative.
  buffer_.clear();
  state_ = State::kNoScheme;
  pointer_ = -1;
  return true;
}

// No scheme state.
bool BasicUrlParser::no_scheme_state(int ch) {
  if (base_ == nullptr || (base_->has_opaque_path() && ch != '#'))
    return false;
  if (base_->has_opaque_path() && ch == '#') {
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.query = base_->query;
    url_.fragment.emplace();
    state_ = State::kFragment;
  } else if (base_->scheme != "file") {
    state_ = State::kRelative;
    --pointer_;
  } else {
    state_ = State::kFile;
    --pointer_;
  }
  return true;
}

// Special relative or authority state.
void BasicUrlParser::special_relative_or_authority_state(int ch) {
  if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = State::kRelative;
    --pointer_;
  }
}

// Path or authority state.
void BasicUrlParser::path_or_authority_state(int ch) {
  if (ch == '/') {
    state_ = State::kAuthority;
  } else {
    state_ = State::kPath;
    --pointer_;
  }
}

// Relative state.
void BasicUrlParser::relative_state(int ch) {
  set_scheme(base_->scheme);
  if (ch == '/') {
    state_ = State::kRelativeSlash;
  } else if (special() && ch == '\\') {
    state_ = State::kRelativeSlash;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
      url_.query.emplace();
      state_ = State::kQuery;
    } else if (ch == '#') {
      url_.fragment.emplace();
      state_ = State::kFragment;
    } else if (ch != kEof) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::kPath;
      --pointer_;
    }
  }
}

// Relative slash state.
void BasicUrlParser::relative_slash_state(int ch) {
  if (special() && (ch == '/' || ch == '\\')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
  } else if (ch == '/') {
    state_ = State::kAuthority;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::kPath;
    --pointer_;
  }
}

// Special authority slashes state.
void BasicUrlParser::special_authority_slashes_state(int ch) {
  if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    --pointer_;
  }
}

// Special authority ignore slashes state.
void BasicUrlParser::special_authority_ignore_slashes_state(int ch) {
  if (ch != '/' && ch != '\\') {
    state_ = State::kAuthority;
    --pointer_;
  }
}

// Authority state.
bool BasicUrlParser::authority_state(int ch) {
  if (ch == '@') {
    // A second "@" belongs to the credentials: it stands encoded before what followed the first.
    if (at_sign_seen_) {
      (password_token_seen_ ? url_.password : url_.username) += "%40";
    }
    at_sign_seen_ = true;
    for (char code_point : buffer_) {
      if (code_point == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_append(password_token_seen_ ? url_.password : url_.username, code_point,
                            PercentEncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
    if (at_sign_seen_ && buffer_.empty())
      return false;
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    const std::size_t run = ordinary_run(kAuthorityStops, true);
    buffer_.append(input_.substr(static_cast<std::size_t>(pointer_), run));
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
  return true;
}

// Host state (the hostname state differs only under a state override, which is not offered).
bool BasicUrlParser::host_state(int ch) {
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty())
      return false;
    std::optional<Host> host = parse_host(buffer_, !special());
    if (!host)
      return false;
    url_.host = std::move(host);
    buffer_.clear();
    state_ = State::kPort;
  } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
    --pointer_;
    if (special() && buffer_.empty())
      return false;
    std::optional<Host> host = parse_host(buffer_, !special());
    if (!host)
      return false;
    url_.host = std::move(host);
    buffer_.clear();
    state_ = State::kPathStart;
  } else if (ch == '[' || ch == ']') {
    inside_brackets_ = ch == '[';
    buffer_.push_back(static_cast<char>(ch));
  } else {
    const std::size_t run = ordinary_run(kHostStops, true);
    buffer_.append(input_.substr(static_cast<std::size_t>(pointer_), run));
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
  return true;
}

// Port state.
bool BasicUrlParser::port_state(int ch) {
  if (ch != kEof && is_ascii_digit(static_cast<char>(ch))) {
    buffer_.push_back(static_cast<char>(ch));
    return true;
  }
  if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 0xFFFF)
          return false;
      }
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return true;
  }
  return false;
}

// File state.
void BasicUrlParser::file_state(int ch) {
  set_scheme("file");
  url_.host = Host{Host::Empty{}};
  if (ch == '/' || ch == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
      url_.query.emplace();
      state_ = State::kQuery;
    } else if (ch == '#') {
      url_.fragment.emplace();
      state_ = State::kFragment;
    } else if (ch != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path(url_);
      } else {
        path_list(url_).clear();
      }
      state_ = State::kPath;
      --pointer_;
    }
  } else {
    state_ = State::kPath;
    --pointer_;
  }
}

// File slash state.
void BasicUrlParser::file_slash_state(int ch) {
  if (ch == '/' || ch == '\\') {
    state_ = State::kFileHost;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path()) {
      const auto& base_path = std::get<std::vector<std::string>>(base_->path);
      if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
        path_list(url_).push_back(base_path[0]);
      }
    }
  }
  state_ = State::kPath;
  --pointer_;
}

// File host state.
bool BasicUrlParser::file_host_state(int ch) {
  if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The buffer is kept: the path state starts with it.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host = Host{Host::Empty{}};
      state_ = State::kPathStart;
    } else {
      std::optional<Host> host = parse_host(buffer_, !special());
      if (!host)
        return false;
      if (const auto* domain = std::get_if<Host::Domain>(&host->value);
          domain != nullptr && domain->ascii == "localhost") {
        host = Host{Host::Empty{}};
      }
      url_.host = std::move(host);
      buffer_.clear();
      state_ = State::kPathStart;
    }
  } else {
    const std::size_t run = ordinary_run(kFileHostStops, false);
    buffer_.append(input_.substr(static_cast<std::size_t>(pointer_), run));
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
  return true;
}

// Path start state.
void BasicUrlParser::path_start_state(int ch) {
  if (special()) {
    state_ = State::kPath;
    if (ch != '/' && ch != '\\')
      --pointer_;
  } else if (ch == '?') {
    url_.query.emplace();
    state_ = State::kQuery;
  } else if (ch == '#') {
    url_.fragment.emplace();
    state_ = State::kFragment;
  } else if (ch != kEof) {
    state_ = State::kPath;
    if (ch != '/')
      --pointer_;
  }
}

// Path state.
void BasicUrlParser::path_state(int ch) {
  if (ch == kEof || is_slash_like(ch) || ch == '?' || ch == '#') {
    auto& path = path_list(url_);
    if (is_double_dot_segment(buffer_)) {
      shorten_path(url_);
      if (!is_slash_like(ch))
        path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash_like(ch))
        path.emplace_back();
    } else {
      if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (ch == '?') {
      url_.query.emplace();
      state_ = State::kQuery;
    }
    if (ch == '#') {
      url_.fragment.emplace();
      state_ = State::kFragment;
    }
  } else {
    const std::size_t run = ordinary_run(kPathStops, true);
    percent_encode_append(buffer_, input_.substr(static_cast<std::size_t>(pointer_), run),
                          PercentEncodeSet::kPath);
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
}

// Opaque path state.
void BasicUrlParser::opaque_path_state(int ch) {
  auto& path = std::get<std::string>(url_.path);
  if (ch == '?') {
    url_.query.emplace();
    state_ = State::kQuery;
  } else if (ch == '#') {
    url_.fragment.emplace();
    state_ = State::kFragment;
  } else if (ch == ' ') {
    // A space right before the query or fragment is encoded, so the path cannot end in a space
    // that a later serialize-and-parse would strip.
    const std::string_view rest = remaining();
    if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) {
      path += "%20";
    } else {
      path.push_back(' ');
    }
  } else if (ch != kEof) {
    const std::size_t run = ordinary_run(kOpaquePathStops, false);
    percent_encode_append(path, input_.substr(static_cast<std::size_t>(pointer_), run),
                          PercentEncodeSet::kC0Control);
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
}

// Query state. The encoding is always UTF-8, so each code point is encoded as it is read instead
// of collecting the whole query in the buffer first.
void BasicUrlParser::query_state(int ch) {
  if (ch == '#') {
    url_.fragment.emplace();
    state_ = State::kFragment;
  } else if (ch != kEof) {
    const std::size_t run = ordinary_run(kQueryStops, false);
    percent_encode_append(*url_.query, input_.substr(static_cast<std::size_t>(pointer_), run),
                          special() ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
    pointer_ += static_cast<std::ptrdiff_t>(run) - 1;
  }
}

// Fragment state.
void BasicUrlParser::fragment_state(int ch) {
  if (ch != kEof) {
    const auto at = static_cast<std::size_t>(pointer_);
    percent_encode_append(*url_.fragment, input_.substr(at), PercentEncodeSet::kFragment);
    pointer_ = static_cast<std::ptrdiff_t>(input_.size()) - 1;
  }
}

}  // namespace

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  const PreparedInput prepared(input);
  return BasicUrlParser(prepared.view(), base).run();
}

}  // namespace shell
