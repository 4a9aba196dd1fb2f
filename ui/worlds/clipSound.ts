// The clips' own sounds on the page's audio graph: one voice per bird, cut to the clip's clock, so a
// sound started late (or for a clip that began mid-way) picks up where the picture is.

export interface AudioParamLike {
  value: number;
  setValueAtTime(value: number, at: number): unknown;
  linearRampToValueAtTime(value: number, at: number): unknown;
}
export interface AudioNodeLike {
  connect(to: unknown): unknown;
}
export interface SourceLike extends AudioNodeLike {
  buffer: AudioBufferLike | null;
  start(when: number, offset: number): void;
  stop(when: number): void;
}
export interface GainLike extends AudioNodeLike {
  gain: AudioParamLike;
}
export interface AudioBufferLike {
  duration: number;
}
export interface AudioContextLike {
  state: string;
  currentTime: number;
  destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBufferLike>;
  createBufferSource(): SourceLike;
  createGain(): GainLike;
}

export interface SoundDeps {
  makeContext(): AudioContextLike;
  fetch(url: string): Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>;
  // Seconds of a monotonic clock.
  now(): number;
  // Registers a captured pointer-and-key listener; answers its removal.
  onGesture?(handler: () => void): () => void;
}

export const GAIN = 0.8;
export const FADE_S = 0.12;
// The room pack's clips run at 30 pictures a second; their sounds on the same clock.
export const CLIP_FPS = 30;
const TAIL_S = 0.05;
const LOG_KEPT = 50;

interface Voice {
  clip: string;
  source: SourceLike;
  gain: GainLike;
}

export interface SoundLogEntry {
  t: "start" | "stop" | "skip";
  bird: string;
  clip?: string;
  offset?: number;
}

export class ClipSound {
  private ctx: AudioContextLike | null = null;
  private decoded = new Map<string, Promise<AudioBufferLike | null>>();
  private voices = new Map<string, Voice>();
  private newest = new Map<string, number>();
  private requests = 0;
  private generation = 0;
  private log: SoundLogEntry[] = [];
  private unlisten: (() => void) | null = null;

  constructor(private readonly base: string, private enabled: boolean, private seen: boolean, private readonly deps: SoundDeps) {}

  async start(bird: string, clip: string, frame: number): Promise<void> {
    this.stop(bird);
    if (!this.enabled || !this.seen) return;
    const request = ++this.requests;
    this.newest.set(bird, request);
    const askedAt = this.deps.now();
    const generation = this.generation;
    const file = `${this.base}${encodeURIComponent(bird)}/${encodeURIComponent(clip)}.m4a`;
    const ctx = this.context();
    const buffer = await this.decode(ctx, file);
    if (!buffer || generation !== this.generation || this.newest.get(bird) !== request || !this.enabled || !this.seen) return;
    const offset = frame / CLIP_FPS + (this.deps.now() - askedAt);
    if (offset >= buffer.duration - TAIL_S) {
      this.note({ t: "skip", bird, clip, offset });
      return;
    }
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const gain = ctx.createGain();
    gain.gain.value = GAIN;
    source.connect(gain);
    gain.connect(ctx.destination);
    source.start(0, offset);
    this.voices.set(bird, { clip, source, gain });
    this.note({ t: "start", bird, clip, offset });
  }

  stop(bird: string): void {
    this.newest.delete(bird);
    const voice = this.voices.get(bird);
    if (!voice || !this.ctx) return;
    this.voices.delete(bird);
    const t = this.ctx.currentTime;
    voice.gain.gain.setValueAtTime(voice.gain.gain.value, t);
    voice.gain.gain.linearRampToValueAtTime(0, t + FADE_S);
    voice.source.stop(t + FADE_S + 0.02);
    this.note({ t: "stop", bird, clip: voice.clip });
  }

  stopAll(): void {
    for (const bird of [...this.voices.keys(), ...this.newest.keys()]) this.stop(bird);
  }

  setEnabled(on: boolean): void {
    this.enabled = on;
    if (!on) this.stopAll();
  }

  setSeen(seen: boolean): void {
    this.seen = seen;
    if (!seen) this.stopAll();
  }

  reset(): void {
    this.stopAll();
    this.decoded.clear();
    this.generation++;
    this.unlisten?.();
    this.unlisten = null;
    const ctx = this.ctx;
    this.ctx = null;
    void ctx?.close().catch(() => undefined);
  }

  state(): { enabled: boolean; seen: boolean; voices: string[]; log: SoundLogEntry[] } {
    return { enabled: this.enabled, seen: this.seen, voices: [...this.voices.keys()], log: [...this.log] };
  }

  private context(): AudioContextLike {
    if (!this.ctx) {
      this.ctx = this.deps.makeContext();
      // A context made before any gesture starts suspended; the first press lets it run.
      this.unlisten = this.deps.onGesture?.(() => void this.ctx?.resume().catch(() => undefined)) ?? null;
    }
    if (this.ctx.state === "suspended") void this.ctx.resume().catch(() => undefined);
    return this.ctx;
  }

  private decode(ctx: AudioContextLike, file: string): Promise<AudioBufferLike | null> {
    let pending = this.decoded.get(file);
    if (!pending) {
      pending = (async () => {
        try {
          const answer = await this.deps.fetch(file);
          if (!answer.ok) return null;
          return await ctx.decodeAudioData(await answer.arrayBuffer());
        } catch {
          return null;
        }
      })();
      this.decoded.set(file, pending);
    }
    return pending;
  }

  private note(entry: SoundLogEntry): void {
    this.log.push(entry);
    if (this.log.length > LOG_KEPT) this.log.shift();
  }
}
