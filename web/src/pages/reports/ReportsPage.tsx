import { Placeholder } from '../placeholder/Placeholder';

export default function ReportsPage() {
  return <Placeholder titleKey="module.reportsTitle" />;
}
