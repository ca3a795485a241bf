// demo.cpp - `fourpeel demo`: the built-in pictures peeled into an
// animated GIF and a contact sheet.
#include "commands/command.h"
#include "base/report.h"

#include "base/errors.h"
#include "base/output_file.h"
#include "base/picture.h"
#include "base/progress.h"
#include "media/demo_pictures.h"
#include "media/picture_files.h"
#include "media/video_writer.h"
#include "run/frame_sinks.h"
#include "run/render_jobs.h"

#include <algorithm>
#include <memory>
#include "fourpeel.h"

namespace cli {

namespace {

// Draws two pictures in memory and runs renderFrames twice over them with one plan object: first
// 12 frames collected for a contact sheet, then 68 frames streamed to a video writer. The output
// names are checked before any drawing. Both files are committed only after the writer has
// finished, and the folder is kept last, so an error during rendering leaves neither file under
// its final name. The table entry at the end ties this function to its options and help.
int cmdDemo(const Arguments &args)
{
    const Common common = commonOptions(args);
    if (!args.positional.empty())
        throw usageError("demo takes no input names (did you mean -o " + args.positional[0] + "?)");
    std::string dir = args.value("output", "out");
    // The result can be ignored: with a reason given, the call throws for "-" and returns false
    // for any other name.
    toStandardOutput(dir, "demo", "writes two files into a folder");
    if (dir.empty())
        throw usageError("-o: empty folder name");
    // Turns "out//" into "out" so that the joined names hold a single slash; the size test keeps
    // "/" from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string sheetPath = dir + "/demo-sheet.png", gifPath = dir + "/demo.gif";
    checkOverwrite(sheetPath, common.overwrite, false);
    checkOverwrite(gifPath, common.overwrite, false);
    // Both files appear together at the end, in a folder made only if it
    // was missing: an interrupted demo leaves nothing.
    MadeFolders folders(dir);

    constexpr int32_t W = 480, H = 270;
    const auto first = std::make_shared<const Picture>(demoFirstPicture(W, H));
    const auto second = std::make_shared<const Picture>(demoSecondPicture(W, H));
    // Ignores the frame number: each frame gets the same two shared pictures, and only the plan's
    // progress moves.
    auto source = [&](int64_t) { return FramePair{first, second}; };

    // The sheet: 12 frames from the first picture to the second.
    constexpr int SHEET_FRAMES = 12;
    RenderPlan plan;
    plan.flags = FOURPEEL_DIR_FORWARD;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    plan.frames = SHEET_FRAMES;
    // Divides by 11, not 12, so that the last frame arrives: frame 0 gives 0, frame 6 about 0.545
    // and frame 11 exactly 1.
    plan.progress = [](int64_t k) { return static_cast<float>(static_cast<double>(k) / (SHEET_FRAMES - 1)); };
    CollectSink collected;
    renderFrames(plan, source, collected, nullptr);
    OutputFile sheet(sheetPath);
    sheet.write(encodePng(contactSheet(collected.frames, 4, 8), true));

    // The animation: a pause on each picture around 2.4 seconds of peel.
    constexpr int64_t HOLD = 10, MOVE = 48;
    plan.frames = HOLD + MOVE + HOLD;
    // The clamp makes the pauses: frame 9 gives -1/47, held at 0, frame 33 gives 23/47, about
    // 0.49, and frames 57 to 67 give 1.
    plan.progress = [](int64_t k) {
        const double t = static_cast<double>(k - HOLD) / static_cast<double>(MOVE - 1);
        return static_cast<float>(std::clamp(t, 0.0, 1.0));
    };
    ProgressBar bar("demo", plan.frames, !common.quiet);
    OutputFile gif(gifPath);
    VideoWriter writer(gifPath, gif.tempPath(), W, H, "20");
    VideoSink sink(writer);
    renderFrames(plan, source, sink, &bar);
    // Has to come before both commits: if finishing the animation throws, the sheet is not put in
    // place alone.
    writer.finish();
    sheet.commit();
    gif.commit();
    folders.keep();
    bar.finish();
    reportOutput(gifPath, plan.frames, -1, W, H);
    reportNotes({"the contact sheet is " + sheetPath}, {});
    summary(common, "wrote " + gifPath + " and " + sheetPath);
    return 0;
}

} // namespace

const CommandEntry &demoCommand()
{
    static const CommandEntry entry = {
        "demo",
        "render the built-in demo: DIR/demo.gif and DIR/demo-sheet.png",
        "[-o DIR]",
        "Draws two built-in pictures and renders the transition between them:\n"
        "  DIR/demo.gif         the animation, looping\n"
        "  DIR/demo-sheet.png   12 frames across the transition in a 4 x 3 grid\n"
        "DIR defaults to out/ and is created when missing. The GIF needs ffmpeg.\n",
        {
            {"output", 'o', true, "DIR", "where to write (default: out)"},
            overwriteOption("demo.gif and demo-sheet.png in DIR"),
            quietOption(), jsonOption(), progressOption(),
        },
        "",
        cmdDemo,
    };
    return entry;
}

} // namespace cli
