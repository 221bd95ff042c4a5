#include "cli/PageJob.h"

#include <algorithm>

#include "browser/Engine.h"
#include "browser/EngineError.h"
#include "cli/Addresses.h"
#include "cli/Options.h"
#include "cli/PageTweaks.h"
#include "platform/Errors.h"
#include "platform/Translate.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;

// --wait-idle: at most this many requests in flight for this long.
constexpr int kIdleRequests = 2;
constexpr milliseconds kIdleTime{500};
// How often a settling page is looked at.
constexpr milliseconds kSettlePoll{25};
// --lazy scrolls through the page a screen at a time, pausing this long at each.
constexpr milliseconds kLazyPause{150};
// The most a page's deferred content is waited for before its picture.
constexpr milliseconds kDeferredTime{10000};
// How often a page is asked whether the element it is waited for has come.
constexpr milliseconds kElementPoll{50};

// Of a page's time, the part kept for measuring and drawing it: a quarter, at least a second.
milliseconds DrawingReserve(std::chrono::seconds timeout) {
    return std::max(milliseconds(1000), std::chrono::duration_cast<milliseconds>(timeout) / 4);
}

double SecondsBetween(IClock::TTime from, IClock::TTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// No wait on the browser outlasts the deadline while this lives: a page that stops answering costs its own
// time and no more.
class TCallDeadlineScope {
public:
    TCallDeadlineScope(IJobPage& page, IClock::TTime deadline) : FPage(page) {
        FPage.SetCallDeadline(deadline);
    }
    ~TCallDeadlineScope() { FPage.SetCallDeadline(std::nullopt); }
    TCallDeadlineScope(const TCallDeadlineScope&) = delete;
    TCallDeadlineScope& operator=(const TCallDeadlineScope&) = delete;

private:
    IJobPage& FPage;
};

} // namespace

TJobSettings JobSettingsFor(const TCliOptions& options) {
    TJobSettings s;
    s.Timeout = std::chrono::seconds(options.TimeoutSeconds);
    s.Delay = std::chrono::seconds(options.Delay);
    s.WaitIdle = options.WaitIdle;
    s.Lazy = options.Lazy;
    s.Deferred = options.Deferred;
    s.Strict = options.Strict;
    s.ReducedMotion = options.Page.ReducedMotion;
    s.Credentials = options.Page.Credentials.has_value();
    s.ProxyCredentials = options.Page.Proxy.Credentials.has_value();
    s.WaitFor = options.WaitFor;
    s.Preparation = PreparationScripts(options);
    s.Capture.Width = options.Width;
    s.Capture.Height = options.Height;
    s.Capture.Format = options.EffectiveFormat();
    s.Capture.Quality = options.Quality;
    s.Capture.Transparent = options.OmitBackground;
    s.Capture.Scale = options.Scale;
    s.Capture.Selector = options.Selector;
    s.Capture.Padding = options.Padding;
    s.Capture.ViewHeight = options.ViewHeight;
    s.Capture.ExpandScroller = options.Expand;
    return s;
}

TCaptureSettings TPageJob::Capture() const {
    TCaptureSettings settings = FSettings.Capture;
    if (FResult && FResult->ViewWidth > 0) settings.Width = TSideChoice::Fixed(FResult->ViewWidth);
    return settings;
}

void TPageJob::Begin(IJobPage& page, TPageResult& result) {
    FPage = &page;
    FResult = &result;
    FEnd = TEnd::None;
    FReason.clear();
    FStarted = FClock.Now();
    FDeadline = FStarted + FSettings.Timeout;
    FCaptureBy = FDeadline - DrawingReserve(FSettings.Timeout);
    FWaitingForRoom.reset();
    FQuietSince.reset();
    FScrollingCut = false;
    ++FTicket;
    FAsked = false;
    FAnswer.reset();
    result.Warnings.clear(); // of an attempt before, in a browser that hung
    result.LoadSeconds = result.CaptureSeconds = result.WriteSeconds = 0;
    const TPageAddress address = ResolvePageAddress(result.Argument);
    if (!address.Error.empty()) return Fail(address.Error);
    result.Url = address.Url;
    try {
        const TViewSize view = LoadViewSize(Capture());
        page.SetView(view.Width, view.Height);
        page.Navigate(address.Url);
    } catch (const EEngineHung& e) {
        return Fail(MessageWithCause(e), TEnd::Hung);
    } catch (const std::exception& e) {
        return Fail(MessageWithCause(e));
    }
    FState = TState::Loading;
}

void TPageJob::Abandon() {
    FState = TState::Idle;
    FEnd = TEnd::None;
}

void TPageJob::Fail(std::string reason, TEnd end) {
    FState = TState::Idle;
    FEnd = end;
    FReason = std::move(reason);
}

void TPageJob::Step(IJobRun& run) {
    try {
        // A page whose time for loading or settling is up goes on at once.
        do {
            FStepAgain = false;
            switch (FState) {
            case TState::Idle:
                return;
            case TState::Loading:
                Load();
                break;
            case TState::Settling:
                Settle();
                break;
            case TState::WaitingFor:
                WaitForElement();
                break;
            case TState::Preparing:
                RunPreparation();
                break;
            case TState::Delaying:
                Delay(run);
                break;
            }
        } while (FStepAgain);
    } catch (const EEngineHung& e) {
        Fail(MessageWithCause(e), TEnd::Hung);
    } catch (const EEngineTimeout& e) {
        Fail(MessageWithCause(e), TEnd::TimedOut);
    } catch (const std::exception& e) {
        Fail(MessageWithCause(e));
    }
}

void TPageJob::Load() {
    if (FPage->ReadyState() == READYSTATE_COMPLETE) {
        if (FPage->HasDocument()) return Loaded();
        const std::string error = FPage->NavigationError();
        return Fail(error.empty() ? std::string(Tr("the page did not load")) : error);
    }
    if (FClock.Now() < FCaptureBy) return;
    // Time is up. A page whose document has come is drawn as it is (a picture that never comes keeps no page
    // from its capture), unless --strict asks for complete pages only.
    const bool partial = !FSettings.Strict && FPage->ReadyState() >= READYSTATE_INTERACTIVE;
    FPage->Stop();
    if (!partial)
        return Fail(FormatText(Tr("timed out after %1 s while loading"),
                               {std::to_string(FSettings.Timeout.count())}));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(FCaptureBy - FStarted).count();
    FResult->Warnings.push_back(
        FormatText(Tr("not complete after %1 s: captured as it was"), {std::to_string(waited)}));
    FStepAgain = true;
    Settled();
}

void TPageJob::Loaded() {
    const int status = FPage->HttpStatus();
    FResult->HttpStatus = status;
    FResult->LoadSeconds = SecondsBetween(FStarted, FClock.Now());
    // Credentials the page's server was given and then did not take fail the page: what it shows is no page
    // of the site's. A server that was given none (the page came from another) is only warned of.
    if (status == 401 && FSettings.Credentials && FPage->CredentialsOffered())
        return Fail(Tr("the server did not accept the credentials (HTTP 401)"));
    // What a proxy that refuses shows is its own page, never the site's.
    if (status == 407)
        return Fail(FSettings.ProxyCredentials ? Tr("the proxy did not accept the credentials (HTTP 407)")
                                               : Tr("the proxy asks for credentials: give them as --proxy "
                                                    "http://USER:PASSWORD@HOST:PORT (HTTP 407)"));
    if (status >= 400)
        FResult->Warnings.push_back(FormatText(Tr("the server answered HTTP %1"), {std::to_string(status)}));
    if (FSettings.Lazy) {
        // Pictures that load only when seen are brought in at the width the page is captured at. A page that
        // keeps growing as it is scrolled is scrolled for half the time left and no further than the largest
        // capture; the rest of the time is the picture's.
        const TSideChoice side = Capture().Width;
        const int width = side.Automatic ? 1024 : side.Pixels;
        const auto now = FClock.Now();
        const TCallDeadlineScope bounded(*FPage, FCaptureBy);
        FScrollingCut = FPage->ScrollThrough(width, FSettings.Capture.ViewHeight, kLazyPause,
                                             now + (FCaptureBy - now) / 2,
                                             static_cast<int>(kMaxCaptureHeight / FSettings.Capture.Scale));
        if (FScrollingCut)
            FResult->Notes.push_back(FormatText(
                Tr("%1: the page kept growing as it was scrolled: scrolling was cut"), {FResult->Url}));
    }
    FQuietSince.reset();
    if (FSettings.WaitIdle)
        FState = TState::Settling;
    else
        Settled();
}

void TPageJob::Settle() {
    // At most two requests in flight for half a second; a page that never settles is captured as it is when
    // its time is up.
    const auto now = FClock.Now();
    if (FPage->InflightRequests() > kIdleRequests)
        FQuietSince.reset();
    else if (!FQuietSince)
        FQuietSince = std::max(now, FPage->LastNetworkChange());
    if (now >= FCaptureBy) {
        FResult->Warnings.push_back(Tr("the network was still busy when the time was up"));
        FStepAgain = true;
        return Settled();
    }
    if (FQuietSince && now - *FQuietSince >= kIdleTime) Settled();
}

void TPageJob::Settled() {
    if (FSettings.WaitFor.empty()) return Prepare();
    FState = TState::WaitingFor;
    FWaitUntil = FClock.Now(); // the first question goes at once
}

void TPageJob::WaitForElement() {
    const auto now = FClock.Now();
    if (FAnswer) {
        // A page that is still changing (its document replaced meanwhile) is asked again.
        const bool shown = FAnswer->Ok && FAnswer->Value == true;
        FAnswer.reset();
        FAsked = false;
        if (shown) return Prepare();
        FWaitUntil = now + kElementPoll;
    }
    if (now >= FCaptureBy) return Fail(FormatText(Tr("no element matched %1"), {FSettings.WaitFor}));
    if (!FAsked && now >= FWaitUntil) Ask(ElementShownScript(FSettings.WaitFor), false);
}

void TPageJob::Prepare() {
    FScript = 0;
    if (FSettings.Preparation.empty()) return StartDelay();
    FState = TState::Preparing;
    RunPreparation();
}

void TPageJob::RunPreparation() {
    if (FAnswer) {
        if (!FAnswer->Ok) return Fail(FormatText(Tr("the script failed: %1"), {FAnswer->Error}));
        FAnswer.reset();
        FAsked = false;
        ++FScript;
    }
    if (FScript >= FSettings.Preparation.size()) return StartDelay();
    if (FClock.Now() >= FCaptureBy)
        return Fail(FormatText(Tr("the script did not end within the page's time (%1 s)"),
                               {std::to_string(FSettings.Timeout.count())}));
    if (!FAsked) Ask(FSettings.Preparation[FScript], true);
}

void TPageJob::Ask(const std::string& script, bool awaitPromise) {
    FAsked = true;
    FAnswer.reset();
    FPage->Evaluate(script, awaitPromise, [weak = FWeak.Weak(), ticket = FTicket](TScriptResult answer) {
        if (auto job = weak.lock(); job && job->FTicket == ticket) job->FAnswer = std::move(answer);
    });
}

void TPageJob::StartDelay() {
    FState = TState::Delaying;
    FWaitUntil = std::min(FCaptureBy, FClock.Now() + FSettings.Delay);
}

void TPageJob::Delay(IJobRun& run) {
    if (FClock.Now() < FWaitUntil || !ReadyToDraw(run)) return;
    Draw(run);
}

bool TPageJob::ReadyToDraw(IJobRun& run) {
    // The page is ready: the time it waits for memory or the other pages is not the page's.
    const auto now = FClock.Now();
    if (!run.MayDraw()) {
        if (!FWaitingForRoom) FWaitingForRoom = now;
        return false;
    }
    if (FWaitingForRoom) {
        const auto waited = now - *std::exchange(FWaitingForRoom, std::nullopt);
        FCaptureBy += waited;
        FDeadline += waited;
    }
    return true;
}

void TPageJob::Draw(IJobRun& run) {
    if (!FPage->HasDocument()) return Fail(Tr("the page went away before it could be captured"));
    TCaptureSettings settings = Capture();
    settings.Address = FResult->Url;
    FResult->Path = run.ClaimPath(*FResult);
    // When scrolling through a page that kept growing was cut, so is the page's picture: at the largest
    // capture there is.
    if (FScrollingCut) settings.MaxAutoHeight = static_cast<std::int32_t>(kMaxCaptureHeight / settings.Scale);
    // Measuring and drawing end with the page's time, all calls together.
    const TCallDeadlineScope bounded(*FPage, FDeadline);
    FPage->SetDrawnAlone(run.DrawsAlone(*this));
    const auto measured = FClock.Now();
    // What the page defers until it is seen may take half the time that is left for the picture.
    settings.DeferredTime =
        FSettings.Deferred ? std::clamp(std::chrono::duration_cast<milliseconds>(FDeadline - measured) / 2,
                                        milliseconds(0), kDeferredTime)
                           : milliseconds(0);
    bool writing = false;
    try {
        // Animations that came during the delay are finished too: the picture is the same every time.
        if (FSettings.ReducedMotion) FPage->EvaluateNow(FinishAnimationsScript());
        FPage->Shoot(settings, [&](const TCapturePicture& begun) {
            FResult->Width = begun.Outcome.Width;
            FResult->Height = begun.Outcome.Height;
            FResult->CaptureSeconds = SecondsBetween(measured, FClock.Now());
            if (begun.DeferredCut)
                FResult->Notes.push_back(
                    FormatText(Tr("%1: what the page loads only when it is seen had not all "
                                  "come when its time was up: captured as it was"),
                               {FResult->Url}));
            if (begun.Expanded)
                FResult->Notes.push_back(FormatText(
                    Tr("%1: the page scrolls inside an element: all of its content was drawn (--no-expand: "
                       "as the page shows it)"),
                    {FResult->Url}));
            if (begun.GrowthCut)
                FResult->Notes.push_back(FormatText(
                    Tr("%1: the page kept changing its height as its content came: measured as it was then"),
                    {FResult->Url}));
            // The picture is put into its file while the rest of it comes and while the slot loads the next
            // page.
            run.Write(*this, begun);
            writing = true;
        });
    } catch (const EEngineTimeout& e) {
        // Once the file is being made, the write tells the page's outcome: a picture that did not come whole
        // leaves no file and the write reports why.
        const bool hung = dynamic_cast<const EEngineHung*>(&e) != nullptr;
        if (!writing) return Fail(MessageWithCause(e), hung ? TEnd::Hung : TEnd::TimedOut);
    } catch (const std::exception& e) {
        if (!writing) return Fail(MessageWithCause(e));
    }
    FState = TState::Idle;
    FEnd = TEnd::Writing;
}

std::chrono::milliseconds TPageJob::WaitBefore(TTime now) const {
    const auto until = [now](TTime t) {
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(t - now) + milliseconds(1));
    };
    switch (FState) {
    case TState::Idle:
        return milliseconds::max();
    case TState::Settling:
        return std::min(kSettlePoll, until(FCaptureBy));
    case TState::WaitingFor:
        return FAsked ? until(FCaptureBy) : std::min(until(FWaitUntil), until(FCaptureBy));
    case TState::Delaying:
        // Waiting for room ends when a write does, which wakes the run by itself.
        if (FWaitingForRoom) return milliseconds::max();
        return std::min(until(FWaitUntil), until(FCaptureBy));
    default:
        return until(FCaptureBy);
    }
}

} // namespace korvane
