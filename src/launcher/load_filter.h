// Refuses known-bad libraries wherever the process tries to load them. Other software
// on a machine can make every process load its modules (audio-effect overlays, window
// monitors), and some of those break this one; the launcher refuses them by file name
// or by extension. The refusal lists come from the remote configuration in the
// installation's Profiles folder; when it names no module, eleven built-in names are
// refused. The interception itself is the platform layer's (load_interception.h).
//
// Life of the filter: InitLoadFilter, InstallLoadFilter, ..., ReleaseLoadFilter, all
// on the process's first thread. IsLoadAllowed runs on any thread that loads a library.
#pragma once

#include <string>

// Fills the lists and hooks the decision up. False when already set up, or when there
// is no real loader to pass allowed loads on to.
bool InitLoadFilter();
// The same with the configuration read from `configPath`.
bool InitLoadFilter(const std::string& configPath);
// True when refusals are now in force.
bool InstallLoadFilter();
// True when they were in force and no longer are.
bool RemoveLoadFilter();
// Removes the filter if installed, empties the lists and forgets the set-up; safe to
// call whether or not the set-up succeeded.
void ReleaseLoadFilter();

// <installation root>/Profiles/CorvaneGlobalRemoteConfig.xml
std::string EjectFilterConfigPath();
// Files the entries of the root's first child with id "EjectFilter". A file that is
// missing or does not parse leaves the lists as they are.
void ReadEjectFilterConfig();
void ReadEjectFilterConfig(const std::string& configPath);
// Files `text`, lower-cased, as a full name when `id` contains "FullName", else as an
// extension (with its dot) when `id` contains "Postfix"; anything else is ignored.
void AddEjectFilterEntry(const std::string& id, const std::string& text);

// False refuses the load of `fileName` (UTF-8, as the loader was given it): a null
// name, a file part on the full-name list, or an extension on the extension list.
bool IsLoadAllowed(const char* fileName);
