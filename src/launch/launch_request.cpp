/*
 * Gathers what one launch needs, holding arguments and environment entries as views: strings
 * handed over are first parked in `kept_`, words are viewed where they lie. Every environment
 * addition ends in add_env_words, which filters entries and notes a PATH override. argument_vector
 * then turns program and arguments into the array an exec takes.
 */
#include "launch/launch.h"

namespace zelvan {
namespace {

// Appends `more` to `list`, taking the vector itself when the list is still empty.
void append_views(std::vector<std::string_view>& list, std::vector<std::string_view> more) {
  if (list.empty()) {
    list = std::move(more);
    return;
  }
  list.insert(list.end(), more.begin(), more.end());
}

}  // namespace

// A slash anywhere makes it a path: "./tool" is not bare, while "tool" and the empty string are.
LaunchRequest::LaunchRequest(std::string program)
    : program_(std::move(program)),
      program_is_bare_name_(program_.find('/') == std::string::npos) {}

void LaunchRequest::add_argument(std::string argument) {
  // Viewed only once in its final place: a short string may store its characters inside the
  // object, so an earlier view would dangle.
  arguments_.push_back(kept_.emplace_back(std::move(argument)));
}

void LaunchRequest::add_arguments(std::vector<std::string> arguments) {
  arguments_.reserve(arguments_.size() + arguments.size());
  for (std::string& argument : arguments) add_argument(std::move(argument));
}

void LaunchRequest::add_argument_words(std::vector<std::string_view> words) {
  append_views(arguments_, std::move(words));
}

void LaunchRequest::set_working_directory(std::string directory) {
  working_directory_ = std::move(directory);
}

void LaunchRequest::add_env_override(std::string key, std::string value) {
  key.append("=").append(value);
  // Key PATH with value /bin arrives as "PATH=/bin" and so sets the flag there.
  add_env_words({kept_.emplace_back(std::move(key))});
}

void LaunchRequest::add_env_entries(std::vector<std::string> entries) {
  std::vector<std::string_view> words;
  words.reserve(entries.size());
  for (std::string& entry : entries) words.push_back(kept_.emplace_back(std::move(entry)));
  add_env_words(std::move(words));
}

void LaunchRequest::add_env_words(std::vector<std::string_view> words) {
  // Filtered first, so a lone "PATH" is dropped and leaves the flag alone.
  std::erase_if(words, [](std::string_view entry) { return entry.find('=') == entry.npos; });
  for (const std::string_view entry : words)
    if (entry.starts_with("PATH=")) path_overridden_ = true;
  append_views(env_overrides_, std::move(words));
}

void LaunchRequest::set_stdin(StreamMode mode) { streams_[0] = std::move(mode); }
void LaunchRequest::set_stdout(StreamMode mode) { streams_[1] = std::move(mode); }
void LaunchRequest::set_stderr(StreamMode mode) { streams_[2] = std::move(mode); }

void LaunchRequest::add_pre_exec_action(PreExecAction action) {
  pre_exec_actions_.push_back(action);
}

// Argument 0 is the program string exactly as given. The exec calls take the words as char*
// but never write to them.
std::vector<char*> LaunchRequest::argument_vector() {
  std::vector<char*> argv;
  argv.reserve(arguments_.size() + 2);
  argv.push_back(program_.data());
  // Only the pointer is passed on, so the NUL behind each view is what ends the word.
  for (const std::string_view argument : arguments_)
    argv.push_back(const_cast<char*>(argument.data()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace zelvan
