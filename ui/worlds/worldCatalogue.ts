// The catalogue of a world, by the world's id.
import { VELUTARN_CATALOGUE } from "./catalogues/velutarn";
import type { Catalogue } from "./catalogues/types";

const CATALOGUES: Record<string, Catalogue> = { velutarn: VELUTARN_CATALOGUE };

export function catalogueOf(worldId: string): Catalogue | null {
  return Object.hasOwn(CATALOGUES, worldId) ? CATALOGUES[worldId]! : null;
}
