// The world host on the popover page: the #world element holds the stage scenery with the birds'
// room between its back and front layers; the bridge runs the in-page room.
import { emit, loadAsset } from "../bridge";
import type { QuotaState } from "../quota/model";
import { pageBridgeEnv, panelRoom, webRoomBackend } from "./catsBackend";
import { WorldHost, type HostBridge, type WorldView } from "./host";
import { Bridge } from "./native";
import type { WorldPack } from "./pack";
import { StageScene, pageSceneEnv } from "./renderers/stageScene";
import { WORLD, bridgeFacts, perchRowOf } from "./world";

class PageWorld implements WorldView {
  private scene: StageScene | null = null;
  private room: HTMLElement | null = null;
  private overlap = 0;

  private root(): HTMLElement | null {
    return document.getElementById("world");
  }

  exists(): boolean {
    return this.root() !== null;
  }

  // The room element comes first, so that the birds' layer has its host when the bridge starts.
  roomElement(): HTMLElement | null {
    const root = this.root();
    if (!root) return null;
    if (!this.room) {
      this.room = document.createElement("div");
      this.room.className = "w-native-room";
      root.append(this.room);
    }
    return this.room;
  }

  show(pack: WorldPack, base: string, stage: string | null): string | null {
    const root = this.root()!;
    root.hidden = false;
    root.style.aspectRatio = `${pack.stage.width} / ${pack.stage.height}`;
    this.overlap = pack.stage.overlap ?? 0;
    if (this.overlap) root.style.marginBottom = `${-this.overlap}px`;
    root.dataset.engine = "native";
    const room = this.roomElement()!;
    room.remove();
    this.scene = new StageScene(root, pack, base, pageSceneEnv());
    this.scene.mountBack();
    root.append(room);
    this.scene.mountFront();
    return this.showStage(stage);
  }

  showStage(stage: string | null): string | null {
    const shown = this.scene?.show(stage)?.id ?? null;
    if (this.room) {
      this.room.dataset.feet = String(perchRowOf(WORLD, shown));
      this.room.dataset.bird = String(WORLD.nativeWorld?.birdShare ?? 0);
    }
    return shown;
  }

  clear(): void {
    this.scene?.destroy();
    this.scene = null;
    this.room = null;
    const root = this.root();
    if (!root) return;
    root.replaceChildren();
    root.hidden = true;
    root.style.marginBottom = "";
    delete root.dataset.engine;
  }

  height(): number {
    const root = this.root();
    if (!root || root.hidden) return 0;
    const h = root.getBoundingClientRect().height;
    return h > 0 ? h - this.overlap : 0;
  }
}

const view = new PageWorld();
const bridgeEnv = pageBridgeEnv();
let room = panelRoom(WORLD.id);
const bridge = new Bridge(webRoomBackend(room), bridgeFacts(), bridgeEnv);
const hostBridge: HostBridge = {
  useRoom: () => {
    view.roomElement();
    const next = panelRoom(WORLD.id);
    if (bridge.setCatsBackend(webRoomBackend(next))) room = next;
  },
  start: (moods) => bridge.startNative(moods),
  stop: () => bridge.stopNative(),
  setSound: (on) => bridge.setNativeSound(on),
};

export const worldHost = new WorldHost(view, hostBridge, {
  storage: {
    ...bridgeEnv.storage,
    remove: (k) => {
      try {
        localStorage.removeItem(k);
      } catch {
        // refused storage: the switch holds for this run only
      }
    },
  },
  loadJson: (path) => loadAsset(path, "json"),
  emit: (event, payload) => void emit(event, payload).catch(() => null),
  now: () => Date.now(),
  warn: (...args) => console.warn(...args),
});

export function initWorld(refit: () => void): Promise<void> {
  return worldHost.init(refit);
}

export function syncWorld(mainShown: boolean, quota: QuotaState | null | undefined, nameOf: (id: string, name: string) => string): void {
  worldHost.sync(mainShown, quota, nameOf);
}

export function worldHeight(): number {
  return worldHost.height();
}

// Test and bench builds: the real-app harness reads the popover's own room from outside.
const hooked = globalThis as { __aviaryTestHooks?: boolean; aviaryWorldRoom?: unknown };
if (hooked.__aviaryTestHooks === true) {
  hooked.aviaryWorldRoom = { state: () => room.state(), bridge: () => bridge.state() };
}
