// The page's updater commands, named as the window shell's plugin commands it calls
// ("plugin:updater|check", "plugin:updater|download_and_install", ...). Download progress
// reaches the page as "updater:progress" events carrying the update's handle.

#include "commands/registry.hpp"
#include "platform/shell/shell.hpp"
#include "updater/settings.hpp"

namespace quorvel::commands {

namespace {

constexpr const char* kProgressEvent = "updater:progress";

// date and body are present in the answer even when the update has none; they are null then, so
// the page can rely on the keys.
Json update_json(const updater::Update& up) {
  Json j{{"rid", up.rid}, {"version", up.version}, {"currentVersion", up.current_version}};
  j["date"] = up.date ? Json(*up.date) : Json(nullptr);
  j["body"] = up.body ? Json(*up.body) : Json(nullptr);
  return j;
}

// The returned callback holds its own share of the app handle and a copy of rid, so it does not
// depend on the command's context staying alive. The rid in each payload lets the page match an
// event to its update.
updater::ProgressFn progress_to_page(const std::shared_ptr<platform::shell::AppHandle>& app, std::uint32_t rid) {
  // The result of emit is dropped, so an event that cannot be sent does not stop the download.
  return [app, rid](const updater::Progress& p) {
    Json payload{{"rid", rid}};
    switch (p.kind) {
      case updater::Progress::Kind::Started:
        payload["event"] = "Started";
        // contentLength is null when the progress record carries no length, so the page must cope
        // with an unknown total.
        payload["data"] = {{"contentLength", p.content_length ? Json(*p.content_length) : Json(nullptr)}};
        break;
      case updater::Progress::Kind::Chunk:
        payload["event"] = "Progress";
        payload["data"] = {{"chunkLength", p.chunk_length}};
        break;
      case updater::Progress::Kind::Finished:
        payload["event"] = "Finished";
        payload["data"] = Json::object();
        break;
    }
    (void)app->emit(kProgressEvent, payload);
  };
}

// Finding no update is a normal answer, null; only a failed check is an error. The rid in the
// answer is what the other three commands take to name the update.
Answer check(Args&, Context&) {
  QV_TRY_ASSIGN(auto found, updater::process_updater().check());
  if (!found) return Json(nullptr);
  return update_json(*found);
}

Answer download_and_install(Args& args, Context& context) {
  auto rid = args.get<std::uint32_t>("rid");
  if (!args.ok()) return fail(args.error());
  QV_TRY(updater::process_updater().download_and_install(rid, progress_to_page(context.app, rid)));
  return answer_null();
}

Answer download(Args& args, Context& context) {
  auto rid = args.get<std::uint32_t>("rid");
  if (!args.ok()) return fail(args.error());
  QV_TRY(updater::process_updater().download(rid, progress_to_page(context.app, rid)));
  return answer_null();
}

// Takes no progress callback, unlike the two download commands, so it passes nothing that would
// report to the page.
Answer install(Args& args, Context&) {
  auto rid = args.get<std::uint32_t>("rid");
  if (!args.ok()) return fail(args.error());
  QV_TRY(updater::process_updater().install(rid));
  return answer_null();
}

}  // namespace

void register_updater_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      // Network and file work: the blocking pool.
      {"plugin:updater|check", check, Mode::Blocking},
      {"plugin:updater|download_and_install", download_and_install, Mode::Blocking},
      {"plugin:updater|download", download, Mode::Blocking},
      {"plugin:updater|install", install, Mode::Blocking},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
