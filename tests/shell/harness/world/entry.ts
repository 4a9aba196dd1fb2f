// What the harness injects into the popover page to run the bird room and its bridge on a stage
// of its own, before a world host puts them there.
import { pageEnv, WebRoom } from "../../../../ui/worlds/webroom/backend";
import { Bridge } from "../../../../ui/worlds/native";
import { assetFetch, pageBridgeEnv, webRoomBackend } from "../../../../ui/worlds/catsBackend";

(globalThis as { aviaryWorld?: unknown }).aviaryWorld = { WebRoom, pageEnv, Bridge, pageBridgeEnv, webRoomBackend, assetFetch };
