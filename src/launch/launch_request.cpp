#include "launch/launch.h"

namespace zelvan {

LaunchRequest::LaunchRequest(std::string program)
    : program_(std::move(program)),
      program_is_bare_name_(program_.find('/') == std::string::npos) {}

void LaunchRequest::add_argument(std::string argument) {
  arguments_.push_back(std::move(argument));
}

void LaunchRequest::add_arguments(const std::vector<std::string>& arguments) {
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
}

void LaunchRequest::set_working_directory(std::string directory) {
  working_directory_ = std::move(directory);
}

void LaunchRequest::add_env_override(std::string key, std::string value) {
  if (key == "PATH") path_overridden_ = true;
  env_overrides_.insert_or_assign(std::move(key), std::move(value));
}

void LaunchRequest::add_env_entries(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const size_t separator = entry.find('=');
    if (separator == std::string::npos) continue;
    add_env_override(entry.substr(0, separator), entry.substr(separator + 1));
  }
}

void LaunchRequest::set_stdin(StreamMode mode) { streams_[0] = std::move(mode); }
void LaunchRequest::set_stdout(StreamMode mode) { streams_[1] = std::move(mode); }
void LaunchRequest::set_stderr(StreamMode mode) { streams_[2] = std::move(mode); }

void LaunchRequest::add_pre_exec_action(PreExecAction action) {
  pre_exec_actions_.push_back(action);
}

}  // namespace zelvan
