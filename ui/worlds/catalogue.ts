// Helpers over a catalogue: the ids it can name and the actor form of a ladder step.
import type { Actor, Catalogue } from "./catalogues/types";

export function actorStep(step: string, actor: Actor): string {
  return step.replaceAll("{actor}", actor);
}

export function knownIdsOf(catalogue: Catalogue): Set<string> {
  const ids = new Set<string>([catalogue.greeting, catalogue.settingsOpened]);
  const forBoth = (text: string) => (["a", "b"] as Actor[]).forEach((actor) => ids.add(actorStep(text, actor)));
  forBoth(catalogue.soloGreeting);
  for (const b of catalogue.behaviours) ids.add(b.id);
  for (const ladder of Object.values(catalogue.ladders)) ladder.steps.forEach(forBoth);
  return ids;
}
