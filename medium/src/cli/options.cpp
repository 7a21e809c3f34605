#include "medium/src/cli/options.h"

#include <string_view>
#include <utility>

#include "medium_version.h"

namespace medium {

const char kUsage[] = R"(Builds a distribution medium: a CD/DVD image (ISO 9660 with Joliet and
Rock Ridge) or a folder for a USB stick, holding instalar.exe, an
autorun.inf and the publisher's setups; or checks one made earlier.

  bash medium/build.sh --setups DIR [--out FILE.iso] [--folder DIR] [options]
  bash medium/build.sh --setups DIR --dry-run [options]
  bash medium/build.sh --check TARGET [--setups DIR [--launcher FILE] [--label LABEL]]

A medium is written to an image, a folder or both (--out, --folder); with
--dry-run neither is needed.

  --setups DIR          the setups as the launcher looks for them
                        (Install/Orbalix20/setup.exe ...) and anything
                        else to go on the medium, copied as it is;
                        symbolic links are followed
  --out FILE.iso        write an image, its SHA-256 in FILE.iso.sha256
  --folder DIR          write the same tree to a folder: a missing or empty
                        folder takes the medium (the empty one is
                        swapped for it at once), a USB stick's root (its
                        mount point, a bind mount too) is written into
  --launcher FILE       the launcher to put on the medium (default
                        build/windows/instalar.exe, brought up to date
                        from its sources on every run)
  --label LABEL         the volume label, and the drive's name in
                        autorun.inf (default ORBALIX, named Orbalix
                        there): 1 to 16 of A-Z 0-9 _; in a check
                        against --setups, the label the stick was
                        made with (without it, the one the stick's own
                        autorun.inf names)
  --sign KEY            sign the launcher (Authenticode, SHA-256), then
                        verify the signature; KEY is a PKCS#12 file
                        (FILE.pfx) holding the certificate and its key,
                        or the PKCS#11 URI (pkcs11:token=...;object=...)
                        of a key on a token, an HSM or a signing
                        service
  --sign-command PROG   sign the launcher with a signing service's own
                        command instead: PROG UNSIGNED SIGNED is run,
                        and what it writes is taken only if its
                        signature verifies and, that removed, it is the
                        launcher given, byte for byte
  --certificate FILE    with a PKCS#11 URI: the certificate chain (PEM,
                        the signer's first)
  --pkcs11-module FILE  with a PKCS#11 URI: the token's PKCS#11 module
                        (default p11-kit's, which reaches every module
                        registered with it)
  --password-file FILE  the certificate's password, or the token's PIN,
                        read from a file or a pipe (a secret store's);
                        without it, the environment variable
                        INSTALAR_SIGN_PASSWORD; never from the command
                        line
  --timestamp URL       an RFC 3161 time-stamp server for the signature;
                        several are tried in turn, each twice at most
  --ca FILE             the trusted roots signatures are verified
                        against, the launcher's and every program's on
                        the medium (default the system's)
  --require-signed      refuse the medium if a program on it (.exe, .msi,
                        .dll, or any file whose header says it is a
                        program) is unsigned, changed after signing,
                        expired without a time stamp, or signed by a
                        certificate the trusted roots (--ca, else the
                        system's) do not vouch for; every program is
                        judged and listed with or without it
  --summary FILE        write what was made as JSON for a script: the
                        version, the label, each result's path and size
                        (an image's SHA-256 and the media it fits), each
                        file's path, size and SHA-256, each program's
                        signature, the launcher's signer
  --allow-missing       make the medium even if some setups are missing
  --force               replace an existing image this command wrote and
                        its checksum, or a folder that holds an earlier
                        medium and nothing else (the files its own
                        instalar.sha256 names);
                        anything else there is refused and listed, and
                        so is a folder with a mount point below it, and
                        files of the earlier medium that no longer match
                        its instalar.sha256
  --discard-changes     with --force: replace those changed files as well
  --dry-run             print what the medium would hold, the image's
                        size and the media it fits; with --sign, check
                        that the key, its certificate and its password
                        or PIN can be read; sign nothing, ask no server,
                        write no image or folder
  --check TARGET        check a medium made earlier against its own
                        checksums: an image file, a burned disc
                        (/dev/sr0) or a folder (a stick), by its
                        instalar.sha256 (and an image's FILE.iso.sha256):
                        every damaged, missing or extra file or folder
                        is named; with --setups, a folder against the
                        setups as well (and the launcher against
                        --launcher, if unsigned, else against
                        instalar.sha256)
  --version             print the version of this command
  -h, --help            print this summary of the options

Exit status:
  0  done: the medium made, or the check found it whole
  1  a check found damage (a file that differs, is missing or extra, a
     malformed list), as sha256sum -c and cmp do
  2  refused, or a usage error, or signing that failed (a wrong
     password or PIN, a signature that does not verify): nothing was
     written
  3  a read or a write failed (an I/O error, a full disk, a source that
     changed or vanished), or medium/build.sh could not build this
     command or the launcher, or install its packages; or no time-stamp
     server gave a time stamp, or a signing command failed
  an interruption ends the command by its signal (the shell's 128 + N:
  130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP)

The same inputs give the same image, byte for byte: every date on it is
SOURCE_DATE_EPOCH if set (1970 to 2155, what ISO 9660 holds), else the
newest modification time among the inputs; owners and permissions are
fixed. No output may be, hold or lie in an input: the setups, what their
links lead to, the launcher, the certificate, the password and CA files.
Every medium holds instalar.sha256, the SHA-256 of each of its files
(sha256sum -c instalar.sha256 checks it), each file hashed once as it is
read. Every file written is read back past the page cache and compared
with that hash. An interrupted run leaves the earlier result or the new
one, each file whole; only at a stick's root, where the new medium's top
entries are swapped in one by one, can it leave a mix of the two, which
the next --force run replaces. Nothing else of its own is left but at
most one hidden temporary beside the target, which the next run removes
when all it holds is that run's, and else names.

The full reference, with what is refused, USB sticks, checking and
signing: docs/medium.md in this repository.
)";

const char kVersion[] = "instalar " INSTALAR_VERSION INSTALAR_COMMIT_NOTE;

namespace {

// The field an option without a value sets, or nullptr.
bool* FlagOf(Options& o, const std::string& argument) {
  const std::pair<std::string_view, bool*> flags[] = {{"--allow-missing", &o.allow_missing},
                                                      {"--force", &o.force},
                                                      {"--discard-changes", &o.discard_changes},
                                                      {"--dry-run", &o.dry_run},
                                                      {"--require-signed", &o.require_signed}};
  for (const auto& [name, field] : flags) {
    if (argument == name) return field;
  }
  return nullptr;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  const std::pair<std::string_view, std::string*> valued[] = {{"--setups", &o.setups},
                                                              {"--out", &o.out},
                                                              {"--folder", &o.folder},
                                                              {"--launcher", &o.launcher},
                                                              {"--label", &o.label},
                                                              {"--sign", &o.sign},
                                                              {"--sign-command", &o.sign_command},
                                                              {"--certificate", &o.certificate},
                                                              {"--pkcs11-module", &o.pkcs11_module},
                                                              {"--password-file", &o.password_file},
                                                              {"--ca", &o.ca},
                                                              {"--check", &o.check},
                                                              {"--summary", &o.summary}};
  std::string timestamp;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string* value = argument == "--timestamp" ? &timestamp : nullptr;
    for (const auto& [name, field] : valued) {
      if (argument == name) value = field;
    }
    if (value != nullptr) {
      if (i + 1 >= arguments.size()) {
        parsed.errors.push_back(argument + " needs a value");
        return parsed;
      }
      *value = arguments[++i];
      if (value == &o.label) o.label_given = true;
      // A path must name something; the label is checked with its own rule.
      if (value->empty() && argument != "--label")
        parsed.errors.push_back(argument + " needs a value, and was given an empty one");
      else if (value == &timestamp)
        o.timestamps.push_back(timestamp);
    } else if (argument == "--password" || argument == "--pass" || argument.starts_with("--password=") ||
               argument.starts_with("--pass=")) {
      parsed.errors.push_back(
          "a password is never taken from the command line: use --password-file FILE or "
          "INSTALAR_SIGN_PASSWORD");
      // Its value is skipped, never repeated as an unknown argument.
      if (argument.find('=') == std::string::npos) ++i;
    } else if (bool* flag = FlagOf(o, argument)) {
      *flag = true;
    } else if (argument == "-h" || argument == "--help") {
      o.help = true;
      return parsed;
    } else if (argument == "--version") {
      o.version = true;
      return parsed;
    } else {
      parsed.errors.push_back("unknown argument: " + argument + " (see --help)");
    }
  }
  return parsed;
}

}  // namespace medium
