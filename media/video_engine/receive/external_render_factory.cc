#include "media/video_engine/receive/external_render_factory.h"

#include <atomic>

namespace kovra {
namespace media {

namespace {
// Read on render and engine threads, written on the API thread.
std::atomic<IExternalVideoRenderFactory*> g_factory{nullptr};
}  // namespace

IExternalVideoRenderFactory* getExternalVideoRenderFactory() { return g_factory.load(); }

void setExternalVideoRenderFactory(IExternalVideoRenderFactory* factory) {
  g_factory.store(factory);
}

}  // namespace media
}  // namespace kovra
